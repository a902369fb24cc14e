/*
 * Defines the shared run state, empty until a run assigns it.
 */
#include "update/pipeline_state.h"

UiCallbacks* g_ui_callbacks = nullptr;
platform::Hwnd g_ui_window = nullptr;
int32_t g_retry_count = 0;
