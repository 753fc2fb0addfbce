/*
 * Keeps one process-wide sink, created on first use; lines added while it is empty are dropped.
 */
#include "core/StatusLog.h"

#include <utility>

namespace nq480 {
namespace {
StatusSink& Sink() {
    static StatusSink sink;
    return sink;
}
}  // namespace

void AddStatusLine(std::string text) {
    if (Sink()) Sink()(text);
}

StatusSink SetStatusSink(StatusSink sink) { return std::exchange(Sink(), std::move(sink)); }

}  // namespace nq480
