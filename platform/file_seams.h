// The file layer's test seams, shared by its implementations: the paths a test made fail and the full disk it made
// (set_denied_path_suffix, set_disk_full_path_suffix in files.h). Only code sets them.
#pragma once

#include <cstdint>
#include <string>

namespace platform::file_seams {

// True when `path` ends with the denied suffix ("\" and "/" count as one); false for null.
bool denied(const char* path);
inline bool denied(const std::string& path) { return denied(path.c_str()); }
// True when a stream written at `path` is on the full disk; *room then holds the bytes it takes in all.
bool disk_full_room(const char* path, uint64_t* room);

}  // namespace platform::file_seams
