#include "update/installed_check.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "common/crc32.h"
#include "common/file_ops.h"
#include "common/log.h"
#include "common/side_by_side.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "update/installed_list.h"
#include "update/safe_path.h"
#include "update/update_error.h"

namespace {

// [path, size, any, crc] with a path that stays inside the program directory and out of the launcher's own.
bool entry_in_format(const rapidjson::Value& entry) {
  return is_installed_entry(entry) &&
         is_installable_path(std::string_view(entry[0].GetString(), entry[0].GetStringLength()));
}

enum class Finding : uint8_t { kNotLookedAt, kMatches, kNotFound, kSizeDiffers, kNotOpened, kCrcDiffers };

struct ListedFile {
  const char* path;
  int64_t size;
  uint32_t crc;
  Finding finding = Finding::kNotLookedAt;
};

// The files are checked side by side, taken in list order from one counter. Once an entry fails, no entry after
// it is begun and those under way give up, while every entry before it is still checked to the end: the first
// failure in list order is then the one reported, as when one file is checked after the other.
struct CheckQueue {
  std::vector<ListedFile>& files;
  const std::string& current_dir;
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failure{SIZE_MAX};
};

struct FileUnderWay {
  CheckQueue* queue;
  size_t index;
};

bool still_wanted(void* context) {
  const auto* file = static_cast<const FileUnderWay*>(context);
  return file->index < file->queue->first_failure.load(std::memory_order_relaxed);
}

std::string long_path_of(const std::string& current_dir, const char* path) {
  std::string long_path = fmt::format("\\\\?\\{}\\{}", current_dir, path);
  to_backslashes(long_path);
  return long_path;
}

Finding check_one(CheckQueue& queue, size_t index) {
  const ListedFile& file = queue.files[index];
  const std::string long_path = long_path_of(queue.current_dir, file.path);
  platform::FindData found;
  platform::Handle search = platform::find_first_file(long_path.c_str(), &found);
  if (search == nullptr) {
    return Finding::kNotFound;
  }
  platform::find_close(search);
  if (found.size != static_cast<uint64_t>(file.size)) {
    return Finding::kSizeDiffers;
  }
  FileUnderWay under_way{&queue, index};
  if (!still_wanted(&under_way)) {
    return Finding::kNotLookedAt;
  }
  FILE* stream = fopen_cwd(file.path, "rb");
  if (stream == nullptr) {
    return Finding::kNotOpened;
  }
  uint32_t crc = 0;
  const bool read = crc32_stream(stream, &crc, still_wanted, &under_way);
  std::fclose(stream);
  if (!read && !still_wanted(&under_way)) {
    return Finding::kNotLookedAt;
  }
  // An unreadable file counts as the all-ones CRC, as crc32_file gives it.
  return (read ? crc : 0xFFFFFFFF) == file.crc ? Finding::kMatches : Finding::kCrcDiffers;
}

uint32_t check_from_queue(void* argument) {
  auto& queue = *static_cast<CheckQueue*>(argument);
  for (size_t i; (i = queue.next.fetch_add(1)) < queue.files.size();) {
    if (i > queue.first_failure.load()) {
      return 0;
    }
    const Finding finding = queue.files[i].finding = check_one(queue, i);
    if (finding != Finding::kMatches && finding != Finding::kNotLookedAt) {
      size_t earliest = queue.first_failure.load();
      while (i < earliest && !queue.first_failure.compare_exchange_weak(earliest, i)) {
      }
    }
  }
  return 0;
}

// Files read at once. Four keep the cores' CRC busy on a warm cache and a fast disk's queue full on a cold one;
// more gain little, and every further file read at once makes one spinning disk seek between more places.
size_t helper_count(size_t files) {
  constexpr size_t kMostReaders = 4;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cores, kMostReaders, std::max<size_t>(files, 1)}) - 1;
}

// The one line and the result of the first failing entry, as the check gives them.
int report_failure(const ListedFile& file, const std::string& current_dir) {
  switch (file.finding) {
    case Finding::kNotFound:
      log_to("update", spdlog::level::err, "open file failed:{}", long_path_of(current_dir, file.path));
      return kFileAccessError;
    case Finding::kNotOpened:
      std::printf("%s can't be opened\n", file.path);
      [[fallthrough]];
    case Finding::kSizeDiffers:
    case Finding::kCrcDiffers:
      log_to("update", spdlog::level::warn, "check file failed:{}", file.path);
      return kInstalledFileError;
    case Finding::kMatches:
    case Finding::kNotLookedAt:
      break;
  }
  // Every entry before the first failure is looked at to the end, so none is left unchecked before it; were one
  // left, it would still never count as a match.
  return kInstalledFileError;
}

}  // namespace

int check_installed_files(const char* list_path) {
  rapidjson::Document document;
  if (!read_installed_list(list_path, document)) {
    return kFileAccessError;
  }
  if (!document.IsObject()) {
    return kInstalledListFormatError;
  }
  // Read through a const view: C++20 finds a mutable member iterator's comparison ambiguous.
  const rapidjson::Value& root = document;
  const auto list = root.FindMember("files");
  if (list == root.MemberEnd()) {
    return kUpdateOk;
  }
  if (!list->value.IsArray()) {
    return kInstalledListFormatError;
  }
  // A list outside its format is refused whole, before any file is looked at.
  std::vector<ListedFile> files;
  for (const rapidjson::Value& entry : list->value.GetArray()) {
    if (!entry_in_format(entry)) {
      return kInstalledListFormatError;
    }
    if (!installed_entry_is_directory(entry)) {
      files.push_back({entry[0].GetString(), entry[1].GetInt64(), static_cast<uint32_t>(entry[3].GetInt64())});
    }
  }
  if (files.empty()) {
    return kUpdateOk;
  }
  const char* cwd = get_current_dir();
  if (cwd == nullptr) {
    return kFileAccessError;
  }
  const std::string current_dir = cwd;
  CheckQueue queue{files, current_dir};
  run_side_by_side(check_from_queue, &queue, helper_count(files.size()));

  const auto failed = std::find_if(files.begin(), files.end(),
                                   [](const ListedFile& file) { return file.finding != Finding::kMatches; });
  return failed == files.end() ? kUpdateOk : report_failure(*failed, current_dir);
}
