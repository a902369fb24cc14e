/*
 * Brings the package folder in line with the manifest and downloads whatever it lists that is not
 * yet in place. The list is loaded, the folder under the current directory is pruned against it,
 * and missing entries are queued on the shared downloader. After the run the list is reloaded, and
 * success needs every entry ok. Progress reaches the UI through relay_progress.
 */
#include "update/sync_zip.h"

#include <string>
#include <vector>

#include "common/file_ops.h"
#include "common/log.h"
#include "download/http_downloader.h"
#include "update/meta_paths.h"
#include "update/package_list.h"
#include "update/pipeline_state.h"
#include "update/prune_packages.h"
#include "update/update_error.h"

// Seconds without progress before a run counts as stalled; it is handed to the downloader on every
// sync.
uint32_t g_sync_stall_seconds = 60;

namespace {

bool all_ok(const std::vector<PackageEntry>& list) {
  for (const PackageEntry& entry : list) {
    if (!entry.ok) {
      return false;
    }
  }
  return true;
}

}  // namespace

int sync_zip_packages() {
  call_ui_slot(&UiCallbacks::sync_begin);
  std::vector<PackageEntry> list;
  const int loaded = load_package_list(list, manifest_json_path());
  const char* cwd = get_current_dir();
  if (cwd == nullptr) {
    return kFileAccessError;
  }
  // Pruning runs even when loading failed, before that failure is returned.
  prune_packages(list, (std::string(cwd) + "/packages").c_str());
  if (loaded != kUpdateOk) {
    return loaded;
  }
  std::vector<PackageEntry> missing;
  for (const PackageEntry& entry : list) {
    if (!entry.ok) {
      missing.push_back(entry);
    }
  }
  if (missing.empty()) {
    call_ui_slot(&UiCallbacks::sync_progress, 1, 1);
    log_to("update", spdlog::level::info, "skip SYNC_ZIP");
    return kUpdateOk;
  }
  for (const PackageEntry& entry : missing) {
    // The manifest keeps a size's low 32 bits; 0 is no size at all.
    SizeRule rule;
    if (entry.size != 0) {
      rule.listed_low32 = static_cast<uint32_t>(entry.size);
    }
    g_downloader->add_file_task(entry.url, "packages/" + entry.name, rule);
  }
  g_downloader->set_stall_timeout(g_sync_stall_seconds);
  g_downloader->set_progress_callback(relay_progress, g_ui_window);
  switch (g_downloader->run_downloads()) {
    case DOWNLOAD_OK: {
      std::vector<PackageEntry> fresh;
      load_package_list(fresh, manifest_json_path());
      // A finished download that still leaves any entry not ok is reported as the server being
      // unreachable.
      return all_ok(fresh) ? kUpdateOk : kDownloadServerUnreachable;
    }
    case DOWNLOAD_CANNOT_CONNECT:
      return kDownloadServerUnreachable;
    case DOWNLOAD_STALLED:
      return kDownloadTimeout;
    case DOWNLOAD_TLS_FAILED:
      return kCertificateError;
    default:
      return kPackageNetworkError;
  }
}

// Swaps the downloader's (total, done) order into the slot's (done, total) order and returns 0
// when there is no table or slot.
int relay_progress(int64_t total, int64_t done, void* user) {
  if (g_ui_callbacks == nullptr || g_ui_callbacks->sync_progress == nullptr) {
    return 0;
  }
  return g_ui_callbacks->sync_progress(static_cast<platform::Hwnd>(user), static_cast<int32_t>(done),
                                       static_cast<int32_t>(total));
}
