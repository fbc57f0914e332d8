#pragma once
// The program logger and the structured event log.

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

#include "records/json.h"

namespace tp {

/// The program's own logger. Usable before logging is set up (it then writes to stderr).
spdlog::logger& logger();

/// One structured event: an INFO record whose JSON-lines form carries `event` and the fields.
void log_event(std::string_view event, const Json& fields = Json::object());
/// The same at DEBUG level.
void log_debug_event(std::string_view event, const Json& fields = Json::object());

}  // namespace tp
