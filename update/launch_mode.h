// The launch mode: set by the command line before anything else, read by the process entry and the update run.
#pragma once

#include <cstdint>

enum LaunchMode : int32_t {
  kLaunchDefault = 0,
  kLaunchBackground = 1,  // -b
  kLaunchWait = 2,        // -n
  kLaunchRemove = 3,      // /del
};

extern int32_t g_launch_mode;
