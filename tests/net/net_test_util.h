/*
 * Lets the network tests check waiting and logging without real delays. Code given a
 * VirtualSleeper takes both its time and its pauses from that one object, so a pause moves the
 * time it reads next. A LogCapture hangs a CaptureSink on the shared logger, and its queries work
 * on a copy of the lines gathered so far. Both hold their data under a mutex, so other threads may
 * pause or log while the test reads.
 */
#pragma once
// Helpers of the network tests: a virtual clock that records pauses, and a capture of the
// program logger's lines.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "app/logging.h"
#include "net/clock.h"

namespace tp::test {

/// Time moves only when someone sleeps; every pause is recorded (seconds).
class VirtualSleeper final : public Sleeper {
public:
    SteadyClock::time_point now() override {
        std::lock_guard lock(mu_);
        return now_;
    }
    bool sleep_for(Seconds d, std::stop_token stop) override {
        // A pause that is already cancelled neither moves the time nor leaves a record.
        if (stop.stop_requested()) return false;
        std::lock_guard lock(mu_);
        // Zero or negative pauses succeed unrecorded, so the size of pauses() counts real waits
        // only.
        if (d.count() > 0) {
            pauses_.push_back(d.count());
            now_ += std::chrono::duration_cast<SteadyClock::duration>(d);
        }
        return true;
    }
    std::vector<double> pauses() const {
        std::lock_guard lock(mu_);
        return pauses_;
    }

private:
    mutable std::mutex mu_;
    SteadyClock::time_point now_{std::chrono::hours(1000)};
    std::vector<double> pauses_;
};

struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> lines() {
        // This is the mutex of base_sink, which already holds it when it calls sink_it_; locking
        // it again there would deadlock.
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is only a view into the message being logged, so the text is copied out.
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

/// Attaches a capture to the program logger for its lifetime.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<CaptureSink>()) {
        attach_log_sink(sink_);
        // Read before the next line overwrites it, as the destructor puts this value back.
        old_level_ = logger().level();
        logger().set_level(spdlog::level::debug);
    }
    ~LogCapture() {
        detach_log_sink(sink_);
        logger().set_level(old_level_);
    }
    std::vector<LogLine> lines() const { return sink_->lines(); }
    std::vector<std::string> texts(spdlog::level::level_enum level) const {
        std::vector<std::string> out;
        for (const auto& l : sink_->lines()) {
            if (l.level == level) out.push_back(l.text);
        }
        return out;
    }
    std::size_t count_containing(const std::string& part) const {
        std::size_t n = 0;
        // Adds one per line, however often the part occurs in it.
        for (const auto& l : sink_->lines()) n += l.text.find(part) != std::string::npos;
        return n;
    }

private:
    std::shared_ptr<CaptureSink> sink_;
    spdlog::level::level_enum old_level_;
};

}  // namespace tp::test
