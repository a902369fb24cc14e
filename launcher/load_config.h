// The update settings' reading from config.json.
#pragma once

// Reads config.json of the current directory into g_settings; logs each value read.
void load_config();
