#include "update/update_settings.h"

// Nothing reads the settings before the process entry runs, so a dynamic initialisation is early enough
// (clang with libstdc++ cannot constant-initialize a std::string member).
UpdateSettings g_settings;
