/*
 * Carries the layer's file calls onto the C runtime's wide functions and Kernel32, turning each
 * UTF-8 path into UTF-16 at the call. Before touching a path, most calls ask file_seams::denied
 * and fail as a locked file would, with errno and the last error set together; calls that write
 * also refuse read-only files themselves. copy_file_replacing goes through copy_and_rename, which
 * copies on raw handles within the disk-full seam's room and then renames the open temporary over
 * the destination. Streams opened to write or append are wrapped when the disk-full seam gives
 * them a room.
 */
#include "platform/files.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_seams.h"
#include "platform/win32/disk_full_stream_win32.h"
#include "platform/win32/utf16_win32.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

using win32::Utf16;

using file_seams::denied;

// The C runtime's failure (errno) and Kernel32's (last error) at once, as a locked file gives them.
int fail_denied() {
  // Callers returning bool write fail_denied() == 0, which is always false because -1 comes back
  // here.
  errno = EACCES;
  SetLastError(ERROR_ACCESS_DENIED);
  return -1;
}

// Wine run by root writes to, and replaces, a read-only file; Windows never does, and the launcher relies on that.
bool read_only_file(const char* path) {
  // INVALID_FILE_ATTRIBUTES, as for a missing path, counts as not read-only, so the real call goes
  // ahead and reports its own error.
  DWORD attributes = GetFileAttributesW(Utf16(path).get());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool move(const char* from, const char* to, DWORD flags) {
  // Flags 0 refuses an existing destination; MOVEFILE_REPLACE_EXISTING replaces it.
  return MoveFileExW(Utf16(from).get(), Utf16(to).get(), flags) != FALSE;
}

// A destination Windows refuses to replace: a directory or a read-only file.
bool kept_destination(const char* path) {
  DWORD attributes = GetFileAttributesW(Utf16(path).get());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

// Straight on the handles, without the C runtime's streams; the disk-full seam's room is kept here, as its stream
// keeps it for the streams' copy.
bool copy_handle(HANDLE source, HANDLE destination, const char* destination_path) {
  // No limit unless the disk-full seam gives this path a room, which then caps the bytes written
  // across every block.
  uint64_t room = UINT64_MAX;
  file_seams::disk_full_room(destination_path, &room);
  static constexpr DWORD kBlock = 65536;
  std::string block(kBlock, '\0');
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(source, block.data(), kBlock, &read, nullptr)) {
      return false;
    }
    if (read == 0) {
      return true;
    }
    // Example: room 100000 and two full blocks of 65536; the first writes all and leaves 34464,
    // the second takes 34464, so written < read and the copy fails as a full disk.
    DWORD take = static_cast<DWORD>(std::min<uint64_t>(read, room));
    DWORD written = 0;
    // With no room left take is 0, nothing is written, and the check below reports the disk full.
    if (take > 0 && !WriteFile(destination, block.data(), take, &written, nullptr)) {
      return false;
    }
    room -= written;
    if (written < read) {
      errno = ENOSPC;
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
  }
}

// Puts the open file at `destination`, replacing what is there, in one rename of its own handle.
bool rename_open_file(HANDLE file, const char* destination) {
  // A null destination becomes an empty name, which SetFileInformationByHandle then rejects.
  std::wstring name = win32::to_utf16(destination ? destination : "");
  size_t name_bytes = (name.size() + 1) * sizeof(wchar_t);  // its terminator included
  // The struct ends in a one-character FileName, so a short name still needs the full struct size.
  std::vector<unsigned char> buffer(
      std::max(offsetof(FILE_RENAME_INFO, FileName) + name_bytes, sizeof(FILE_RENAME_INFO)));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  // FileNameLength counts bytes without the terminator: a 4-character name gives name_bytes 10 and
  // a length of 8.
  info->FileNameLength = static_cast<DWORD>(name_bytes - sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), name_bytes);
  // Renaming by handle needs the DELETE access the temporary is opened with in copy_and_rename.
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

// The copy of copy_file_replacing, with the temporary left to its caller on failure.
bool copy_and_rename(const char* source, const char* temporary, const char* destination, bool flush) {
  // The seam's refusals and the cases Windows refuses (read-only temporary, directory or read-only
  // destination) are all checked before any file is opened, so nothing is created when they apply.
  if (denied(source) || denied(temporary) || denied(destination) || read_only_file(temporary) ||
      kept_destination(destination)) {
    return fail_denied() == 0;
  }
  HANDLE in = CreateFileW(Utf16(source).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    return false;
  }
  // CREATE_ALWAYS truncates a temporary left from an earlier attempt; readers may share it,
  // writers may not.
  HANDLE out = CreateFileW(Utf16(temporary).get(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    // CloseHandle may overwrite the last error, so the open's error is saved and set again.
    DWORD error = GetLastError();
    CloseHandle(in);
    SetLastError(error);
    return false;
  }
  // Short-circuit order: no flush after a failed copy, and no rename of an unflushed or incomplete
  // temporary.
  bool done =
      copy_handle(in, out, temporary) && (!flush || FlushFileBuffers(out)) && rename_open_file(out, destination);
  // The error is taken before the handles close so the caller sees the step that failed.
  DWORD error = done ? ERROR_SUCCESS : GetLastError();
  CloseHandle(in);
  CloseHandle(out);
  SetLastError(error);
  return done;
}

void fill(const WIN32_FIND_DATAW& found, FindData* data) {
  data->attributes = found.dwFileAttributes;
  // Example: high 1 and low 5 give 4294967301.
  data->size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  data->name = win32::to_utf8(found.cFileName);
}

}  // namespace

std::string native_path(const char* path) {
  std::string out(path ? path : "");
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

FILE* open_stream(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Any write, append or update mode refuses a read-only file here, as Windows does.
  if (denied(path) || (std::strpbrk(mode, "wa+") != nullptr && read_only_file(path))) {
    fail_denied();
    return nullptr;
  }
  // "N": the stream's handle is not inherited by programs this process starts.
  FILE* stream = _wfopen(Utf16(path).get(), win32::to_utf16(std::string(mode) + "N").c_str());
  uint64_t room = 0;
  // Only "w" and "a" modes get the disk-full wrapper; an update mode such as "r+" is returned
  // unwrapped.
  if (stream != nullptr && std::strpbrk(mode, "wa") != nullptr && file_seams::disk_full_room(path, &room)) {
    return win32::disk_full_stream(stream, room);
  }
  return stream;
}

int64_t tell_stream(FILE* stream) { return _ftelli64(stream); }

int seek_stream(FILE* stream, int64_t offset, int origin) { return _fseeki64(stream, offset, origin); }

// The 64-bit form of _stat, so sizes beyond 2 GiB come back whole.
int stat_path(const char* path, FileStatus* status) {
  struct _stat64 st;
  if (_wstat64(Utf16(path).get(), &st) != 0) {
    return -1;
  }
  // Other fields of the 64-bit stat are dropped; modified_time is in seconds as st_mtime gives it.
  status->directory = (st.st_mode & _S_IFDIR) != 0;
  status->size = static_cast<uint64_t>(st.st_size);
  status->modified_time = static_cast<int64_t>(st.st_mtime);
  return 0;
}

int make_directory(const char* path) { return denied(path) ? fail_denied() : _wmkdir(Utf16(path).get()); }

int remove_file(const char* path) { return denied(path) ? fail_denied() : _wremove(Utf16(path).get()); }

int rename_path(const char* old_path, const char* new_path) {
  return denied(old_path) || denied(new_path) ? fail_denied()
                                                : _wrename(Utf16(old_path).get(), Utf16(new_path).get());
}

bool copy_stream(FILE* source, FILE* destination) {
  static constexpr size_t kBlock = 65536;
  std::string block(kBlock, '\0');
  // The loop ends when fread gives 0, which is either end of file or a read error; ferror below
  // tells them apart.
  for (size_t read; (read = std::fread(block.data(), 1, kBlock, source)) > 0;) {
    // A short write fails at once, leaving a partial copy in the destination.
    if (std::fwrite(block.data(), 1, read, destination) < read) {
      return false;
    }
  }
  return !std::ferror(source);
}

bool copy_file_replacing(const char* source, const char* temporary, const char* destination, bool flush) {
  if (copy_and_rename(source, temporary, destination, flush)) {
    return true;
  }
  // DeleteFileW may change both codes, so the copy's errno and last error are saved and put back.
  int error = errno;
  DWORD code = GetLastError();
  // The temporary is deleted whether or not it was ever created; a failure to delete it is not
  // reported.
  DeleteFileW(Utf16(temporary).get());
  errno = error;
  SetLastError(code);
  return false;
}

bool move_file_replacing(const char* old_path, const char* new_path) {
  // Only the destination's read-only attribute is checked; the move itself is left to refuse a
  // directory.
  if (denied(old_path) || denied(new_path) || read_only_file(new_path)) {
    return fail_denied() == 0;
  }
  return move(old_path, new_path, MOVEFILE_REPLACE_EXISTING);
}

bool flush_file(const char* path) {
  if (denied(path) || read_only_file(path)) {
    return fail_denied() == 0;
  }
  // FlushFileBuffers needs write access; sharing every mode lets the flush open a file others hold
  // open.
  HANDLE file = CreateFileW(Utf16(path).get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool flushed = FlushFileBuffers(file) != FALSE;
  DWORD error = GetLastError();
  CloseHandle(file);
  // A success leaves ERROR_SUCCESS rather than whatever the flush left behind.
  SetLastError(flushed ? ERROR_SUCCESS : error);
  return flushed;
}

// Windows has no exchange of two names: the file goes aside first, and comes back when the stand-in cannot follow.
bool move_aside_with_stand_in(const char* path, const char* aside, const char* stand_in) {
  if (denied(path) || denied(aside) || denied(stand_in)) {
    return fail_denied() == 0;
  }
  // Neither move replaces, so an existing aside or a taken path fails before anything is lost.
  if (!move(path, aside, 0)) {
    return false;
  }
  if (!move(stand_in, path, 0)) {
    DWORD error = GetLastError();
    move(aside, path, 0);
    SetLastError(error);
    return false;
  }
  return true;
}

Handle find_first_file(const char* pattern, FindData* data) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Utf16(pattern).get(), &found);
  // Null rather than INVALID_HANDLE_VALUE, so callers test a failed search as they test other
  // handles.
  if (search == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  fill(found, data);
  return search;
}

bool find_next_file(Handle search, FindData* data) {
  WIN32_FIND_DATAW found;
  if (!FindNextFileW(search, &found)) {
    return false;
  }
  fill(found, data);
  return true;
}

bool find_close(Handle search) { return FindClose(search) != FALSE; }

uint32_t get_file_attributes(const char* path) { return GetFileAttributesW(Utf16(path).get()); }

bool set_file_attributes(const char* path, uint32_t attributes) {
  return denied(path) ? fail_denied() == 0 : SetFileAttributesW(Utf16(path).get(), attributes) != FALSE;
}

bool delete_file(const char* path) {
  return denied(path) ? fail_denied() == 0 : DeleteFileW(Utf16(path).get()) != FALSE;
}

bool remove_directory(const char* path) {
  return denied(path) ? fail_denied() == 0 : RemoveDirectoryW(Utf16(path).get()) != FALSE;
}

char* get_current_directory(char* buffer, size_t size) {
  // A null buffer and size 0 make _wgetcwd allocate the whole path, freed with free below.
  wchar_t* wide = _wgetcwd(nullptr, 0);
  if (wide == nullptr) {
    return nullptr;
  }
  std::string text = win32::to_utf8(wide);
  std::free(wide);
  // The UTF-8 text must fit with its terminator: a 4-byte path needs size 5 or more, else ERANGE
  // and null.
  if (buffer == nullptr || text.size() >= size) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

bool set_current_directory(const char* path) { return SetCurrentDirectoryW(Utf16(path).get()) != FALSE; }

uint32_t get_current_directory_w(char16_t* buffer, uint32_t size) {
  // Returns what GetCurrentDirectoryW does: the characters written, or the size needed with
  // terminator when the buffer is too small.
  return GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(buffer));
}

bool set_current_directory_w(const char16_t* path) {
  return SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(path)) != FALSE;
}

}  // namespace platform
