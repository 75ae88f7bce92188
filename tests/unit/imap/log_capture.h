// Collects the log records written while it lives.
#pragma once

#include "core/log.h"

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <vector>

namespace ostrel_test {

class LogCapture {
public:
    struct Record {
        std::string target;
        spdlog::level::level_enum level;
        std::string message;
    };

    LogCapture() { pevo_core::log::add_sink(sink_); }
    ~LogCapture() { pevo_core::log::remove_sink(sink_); }

    std::vector<Record> records() const {
        std::lock_guard lock(sink_->records_mutex);
        return sink_->records;
    }
    std::vector<std::string> messages(std::string_view target) const {
        std::vector<std::string> out;
        for (auto& r : records())
            if (r.target == target) out.push_back(r.message);
        return out;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex records_mutex;
        std::vector<Record> records;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(records_mutex);
            records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                               std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

// Sets a filter for the test's duration.
class ScopedFilter {
public:
    explicit ScopedFilter(std::string_view directives) { pevo_core::log::set_filter(*pevo_core::log::parse_filter(directives)); }
    ~ScopedFilter() { pevo_core::log::set_filter(*pevo_core::log::parse_filter(pevo_core::log::kDefaultFilter)); }
};

}  // namespace ostrel_test
