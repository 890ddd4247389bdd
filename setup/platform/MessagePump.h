#pragma once
// How the user interface keeps running while Setup blocks on the one thread
// (waiting for a program, running the installation).
//
// The default pump follows the runtime scheduler: with a VirtualScheduler
// installed it runs the tasks that are due, and idling advances its clock; else,
// with a QCoreApplication, it processes Qt's waiting events (mouse, keyboard and
// wheel events are dropped when asked, so clicks made while Setup waits go
// nowhere); else it does nothing and idling just sleeps.

#include <functional>

#include "Win32.h"

namespace win {

// Handles the events waiting now.
void PumpMessages(bool dropInput = false);
// Lets ms pass while handling events as they come (in slices of at most 10 ms).
void IdleWithMessages(DWORD ms, bool dropInput = false);

// Replaces the default pump (null restores it).
struct MessagePump {
    std::function<void(bool dropInput)> pump;
    std::function<void(DWORD ms, bool dropInput)> idle;
};
void SetMessagePump(MessagePump pump);

}  // namespace win
