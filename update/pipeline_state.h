// The process-wide values of an update run, shared by the driver and its steps.
#pragma once

#include <cstdint>

#include "platform/handle.h"
#include "update/ui_callbacks.h"

extern UiCallbacks* g_ui_callbacks;
extern platform::Hwnd g_ui_window;
extern int32_t g_retry_count;
