#pragma once
// Every thread of the program starts here: it is named, and whatever escapes its body is
// recorded in crash.log instead of ending the process.

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace tp {

std::jthread start_thread(std::string name, std::function<void(std::stop_token)> body);

}  // namespace tp
