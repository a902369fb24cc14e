/*
 * Keeps the denied-path suffix and the full-disk suffix with its byte budget, and answers for a
 * given path whether either applies. The setters and the two queries share one mutex, so a seam
 * set on one thread and read on another never overlap. Both sides turn backslashes into slashes
 * before comparing, so a suffix set as "\locked.dll" matches "./locked.dll" or
 * "sub/../locked.dll", because only the ending is compared.
 */
#include "platform/file_seams.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace platform {
namespace {

// Guards the three values below for the setters and the queries alike.
std::mutex g_seam_lock;
std::string g_denied_suffix;
std::string g_full_suffix;
uint64_t g_full_bytes = 0;

// Both separators count the same when a path is compared with a suffix.
std::string with_slashes(const char* path) {
  // A null suffix becomes "", which both queries treat as unset; this is how passing null clears a
  // seam.
  std::string out(path ? path : "");
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test comes first, so the subtraction below can never wrap around for a suffix longer
  // than the text.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void set_denied_path_suffix(const char* suffix) {
  std::lock_guard<std::mutex> guard(g_seam_lock);
  g_denied_suffix = with_slashes(suffix);
}

void set_disk_full_path_suffix(const char* suffix, uint64_t bytes) {
  std::lock_guard<std::mutex> guard(g_seam_lock);
  g_full_suffix = with_slashes(suffix);
  g_full_bytes = bytes;
}

namespace file_seams {

bool denied(const char* path) {
  if (path == nullptr) {
    return false;
  }
  // Only the conversion runs before the lock; it touches none of the shared values.
  const std::string compared = with_slashes(path);
  std::lock_guard<std::mutex> guard(g_seam_lock);
  return !g_denied_suffix.empty() && ends_with(compared, g_denied_suffix);
}

bool disk_full_room(const char* path, uint64_t* room) {
  if (path == nullptr) {
    return false;
  }
  const std::string compared = with_slashes(path);
  std::lock_guard<std::mutex> guard(g_seam_lock);
  if (g_full_suffix.empty() || !ends_with(compared, g_full_suffix)) {
    return false;
  }
  *room = g_full_bytes;
  return true;
}

}  // namespace file_seams
}  // namespace platform
