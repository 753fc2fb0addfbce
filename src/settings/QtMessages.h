#pragma once
// Qt reports some troubles itself, in its own words, straight to stderr: a damaged value in the
// settings file gives "QVariant::load: unknown user type with name ..." on every read of the
// file. Both front ends route Qt's messages through one handler instead.
#include <QtGlobal>
#include <cstdio>
#include <string>

namespace nq480 {

// From now on every message of Qt goes to `out` as one line, "PROGRAM: text", each text once
// only; Qt's words about a damaged stored value are left out, as the settings store names the
// value itself. Returns the handler it replaces.
QtMessageHandler RouteQtMessages(const std::string& program, std::FILE* out = stderr);

}  // namespace nq480
