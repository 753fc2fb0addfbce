#pragma once
// What the busy filter drops. The windows' input is described by the message numbers of the
// system the program was first written for, and one table of those numbers says what is
// dropped while a Program run is in progress; Qt's events are mapped onto them here.
#include <QEvent>
#include <QObject>
#include <cstdint>
#include <optional>

namespace nq480 {

// The message number that stands for a Qt event, or nothing for an event with no counterpart
// among the numbers the filter knows.
std::optional<uint32_t> MessageNumberOf(const QObject* receiver, const QEvent* event);

// True for the numbers that are dropped while Busy is set.
bool DroppedWhileBusy(uint32_t message);

}  // namespace nq480
