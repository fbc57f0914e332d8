/*
 * Starts named threads whose escaping exceptions go to record_thread_crash, and reads the name
 * back from thread-local storage.
 */
#include "app/threads.h"

#include <exception>

#include "app/crash.h"
#include "platform/process.h"

namespace tp {
namespace {
thread_local std::string t_name;
// A separate flag, so a thread started with an empty name still reports that name, not the
// system's.
thread_local bool t_named = false;
}  // namespace

std::jthread start_thread(std::string name, std::function<void(std::stop_token)> body) {
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
        t_name = name;
        t_named = true;
        platform::set_current_thread_name(name);
        try {
            body(std::move(stop));
        } catch (...) {
            record_thread_crash(name, std::current_exception());
        }
    });
}

std::string current_thread_name() {
    if (t_named) return t_name;
    return platform::current_thread_name();
}

}  // namespace tp
