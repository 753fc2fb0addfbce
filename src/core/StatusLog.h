#pragma once
// The status log: the one place every part of the program reports to. A front end (the window's
// memo, the command line's stdout, a test's vector) installs the sink; the core only appends.
#include <functional>
#include <string>

namespace nq480 {

using StatusSink = std::function<void(const std::string& line)>;

// Appends one line to the status log. Without a sink the line goes nowhere.
void AddStatusLine(std::string text);

// Installs the sink for every later line and returns the one it replaces, so a caller can
// put the old one back (tests do).
StatusSink SetStatusSink(StatusSink sink);

}  // namespace nq480
