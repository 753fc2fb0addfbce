#pragma once
// The status log of one update session: every part of the core reports to the log it is given.
// A front end (the window's memo, the command line's stdout, a test's vector) sets the sink;
// the core only appends.
#include <functional>
#include <string>
#include <utility>

namespace nq480 {

using StatusSink = std::function<void(const std::string& line)>;

class StatusLog {
public:
    StatusLog() = default;
    explicit StatusLog(StatusSink sink) : sink_(std::move(sink)) {}
    StatusLog(const StatusLog&) = delete;
    StatusLog& operator=(const StatusLog&) = delete;

    // Appends one line. Without a sink the line goes nowhere.
    void AddStatusLine(const std::string& text) const {
        if (sink_) sink_(text);
    }

    // Sends every later line to `sink` and returns the one it replaces, so a caller that
    // wraps or silences the log for a while can put the old one back.
    StatusSink SetSink(StatusSink sink) { return std::exchange(sink_, std::move(sink)); }

private:
    StatusSink sink_;
};

}  // namespace nq480
