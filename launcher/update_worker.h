// The function the progress dialog's worker thread runs with the dialog's callback table and window.
#pragma once

#include "platform/handle.h"
#include "update/ui_callbacks.h"

// run_update; a test executable that defines this variable itself runs its own stand-in instead.
extern int (*g_update_worker)(UiCallbacks* callbacks, platform::Hwnd window);
