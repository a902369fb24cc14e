// The command line: launch mode and the game id of a zantho:// launch URL.
#pragma once

#include <cstdint>

#include "update/launch_mode.h"

extern uint32_t g_game_id;
extern int32_t g_arg_count;
extern char** g_arg_values;

// The command line after the program's own name.
void parse_command_line(const char16_t* command_line);
