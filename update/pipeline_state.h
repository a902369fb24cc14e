// The process-wide values of an update run, shared by the driver and its steps.
#pragma once

#include <cstdint>

#include "platform/handle.h"
#include "update/ui_callbacks.h"

extern UiCallbacks* g_ui_callbacks;
extern platform::Hwnd g_ui_window;
extern int32_t g_retry_count;

// Calls a slot of the run's table with the run's window first, when the table has it set; its result is ignored.
template <typename Slot, typename... Args>
void call_ui_slot(Slot UiCallbacks::*slot, Args... args) {
  if (g_ui_callbacks != nullptr && g_ui_callbacks->*slot != nullptr) {
    (g_ui_callbacks->*slot)(g_ui_window, args...);
  }
}
