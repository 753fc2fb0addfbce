#pragma once
// Qt reports some troubles itself, in its own words, straight to stderr: a damaged value in the
// settings file gives "QVariant::load: unknown user type with name ..." on every read of it.
// Both front ends route Qt's messages through one handler instead.
#include <QtGlobal>
#include <cstdio>
#include <string>

namespace nq480 {

// From now on every message of Qt goes to `out` as one line, "PROGRAM: text", with what it
// means for the user where Qt's words do not say it, and each text once only. Returns the
// handler it replaces.
QtMessageHandler RouteQtMessages(const std::string& program, std::FILE* out = stderr);

}  // namespace nq480
