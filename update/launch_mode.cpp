/*
 * Defines the launch mode, starting as kLaunchDefault.
 */
#include "update/launch_mode.h"

int32_t g_launch_mode = kLaunchDefault;
