/*
 * Decides whether the local installed and manifest metadata files are current, and fetches the
 * stale ones again. A file counts as current only when its "checksum" member equals the expected
 * value from settings and the MD5 of the compact JSON without that member gives those same 32
 * digits. meta_json_integrity counts stale entries, queues only those for the downloader, runs the
 * downloads and then rebuilds and verifies both entries afresh, so any file still stale fails the
 * step.
 */
#include "update/meta_integrity.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <rapidjson/document.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "common/md5.h"
#include "download/http_downloader.h"
#include "update/meta_paths.h"
#include "update/pipeline_state.h"
#include "update/unix_time.h"
#include "update/update_error.h"
#include "update/update_settings.h"

namespace {

// A metadata file is parsed whole in memory; none comes near this, and a longer one is refused before it is fetched.
constexpr int64_t kMetadataFileLimit = int64_t{256} << 20;

// The URL joins protocol, domain, name, a dot, the checksum and the time suffix: name "a.json",
// checksum "ab" and suffix "?17" end in "/a.json.ab?17".
PackageEntry meta_entry(const char* name, const char* local_path, const std::string& checksum,
                        const std::string& time_suffix) {
  PackageEntry entry;
  entry.name = name;
  entry.local_path = local_path;
  entry.url = g_settings.cdn_protocol + "://" + g_settings.cdn_domain + "/" + name + "." + checksum + time_suffix;
  entry.size = 0;
  entry.checksum = checksum;
  entry.ok = false;
  return entry;
}

}  // namespace

std::vector<PackageEntry> collect_meta_entries() {
  char time_suffix[16];
  // "?" plus at most eleven characters for an int32 such as -2147483648, plus the NUL, is 13
  // bytes, within the 16.
  std::snprintf(time_suffix, sizeof time_suffix, "?%d", unix_time_low32());
  std::vector<PackageEntry> entries;
  entries.push_back(meta_entry("quembra_client_win32_installed.json", installed_json_path(), g_settings.metains,
                               time_suffix));
  entries.push_back(meta_entry("quembra_client_win32_manifest.json", manifest_json_path(), g_settings.metaman,
                               time_suffix));
  // Each call builds fresh entries, so verification reads the files as they are now.
  for (PackageEntry& entry : entries) {
    verify_meta_json(entry);
  }
  return entries;
}

void verify_meta_json(PackageEntry& entry) {
  FILE* file = fopen_cwd(entry.local_path.c_str(), "rb");
  if (file == nullptr) {
    return;
  }
  rapidjson::Document document;
  parse_json_file(file, document);
  std::fclose(file);
  // Every early return leaves ok false, so a missing, unparsable or non-object file simply counts
  // as stale.
  if (document.HasParseError() || !document.IsObject()) {
    return;
  }
  // Read through a const view: C++20 finds a mutable member iterator's comparison ambiguous.
  const rapidjson::Value& root = document;
  const auto member = root.FindMember("checksum");
  if (member == root.MemberEnd() || !member->value.IsString()) {
    return;
  }
  // Comparing lengths first keeps memcmp within both strings.
  if (member->value.GetStringLength() != entry.checksum.size() ||
      std::memcmp(member->value.GetString(), entry.checksum.data(), entry.checksum.size()) != 0) {
    return;
  }
  // The digest covers the text without the checksum member, so it must be removed before writing.
  document.RemoveMember("checksum");
  std::string text;
  if (!write_compact_json(document, text)) {
    return;
  }
  unsigned char digest[16];
  md5_string(text.c_str(), digest);
  char hex[33];
  md5_to_hex(digest, hex);
  // Exactly the 32 computed digits: a shorter expected value never matches.
  if (std::strncmp(hex, entry.checksum.c_str(), 32) == 0) {
    entry.ok = true;
  }
}

int meta_json_integrity() {
  call_ui_slot(&UiCallbacks::meta_begin);
  std::vector<PackageEntry> entries = collect_meta_entries();
  int32_t stale = 0;
  for (const PackageEntry& entry : entries) {
    stale += entry.ok ? 0 : 1;
  }
  // With nothing stale, no download runs and progress shows 1 of 1.
  if (stale == 0) {
    call_ui_slot(&UiCallbacks::meta_progress, 1, 1);
    return kUpdateOk;
  }
  for (const PackageEntry& entry : entries) {
    if (!entry.ok) {
      g_downloader->add_file_task(entry.url, entry.local_path, SizeRule{kMetadataFileLimit});
    }
  }
  const DownloadResult run = g_downloader->run_downloads();
  if (run != DOWNLOAD_OK) {
    // Neither failure verifies the files again; the caller's retry runs the whole step anew.
    return run == DOWNLOAD_CANNOT_CONNECT ? kUpdateServerUnreachable : kMetaNetworkError;
  }
  call_ui_slot(&UiCallbacks::meta_progress, stale, stale);
  // A second collect gets a new time suffix and reads the fetched files; one still failing
  // verification turns the step into a network error.
  for (const PackageEntry& entry : collect_meta_entries()) {
    if (!entry.ok) {
      return kMetaNetworkError;
    }
  }
  return kUpdateOk;
}
