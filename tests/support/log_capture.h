#pragma once
// Captures the program log lines written while it lives (header only: needs tp_app).

#include <algorithm>
#include <memory>
#include <string>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/logging.h"

namespace tp::test {

class LogCapture {
public:
    LogCapture() { tp::attach_log_sink(sink_); }
    ~LogCapture() { tp::detach_log_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// How many captured lines contain `needle`.
    int count(const std::string& needle) const {
        int n = 0;
        for (const auto& l : sink_->last_formatted())
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(2000);
};

}  // namespace tp::test
