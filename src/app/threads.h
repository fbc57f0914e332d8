#pragma once
// Every thread of the program starts here: it is named, and whatever escapes its body is
// recorded in crash.log instead of ending the process.

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace tp {

std::jthread start_thread(std::string name, std::function<void(std::stop_token)> body);

/// The name given to start_thread for the calling thread; for a thread not started through
/// it, the name the system knows (the program's name on the main thread).
std::string current_thread_name();

}  // namespace tp
