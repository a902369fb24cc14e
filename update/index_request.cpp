/*
 * Fetches the index JSON from the index server and copies the CDN domain and meta names it gives
 * into the global settings. run_setup_index_data brackets the fetch with the index_begin and
 * index_end slots. fetch_index_json queues one memory download whose callback turns the transfer
 * result and HTTP status into an update code, through a context holding the body buffer and the
 * code slot.
 */
#include "update/index_request.h"

#include <cstdio>

#include <rapidjson/document.h>

#include "common/json.h"
#include "download/http_downloader.h"
#include "update/pipeline_state.h"
#include "update/unix_time.h"
#include "update/update_error.h"
#include "update/update_settings.h"

namespace {

// The callback has not run: the attempt has no code of its own yet.
constexpr int kNoCode = -1;

// A missing or non-string member returns false and leaves target unchanged.
bool take_string(const rapidjson::Value& root, const char* key, std::string& target) {
  const auto member = root.FindMember(key);
  if (member == root.MemberEnd() || !member->value.IsString()) {
    return false;
  }
  target.assign(member->value.GetString(), member->value.GetStringLength());
  return true;
}

}  // namespace

// index_end runs only on success; a failed fetch returns its code after index_begin alone.
int run_setup_index_data() {
  call_ui_slot(&UiCallbacks::index_begin);
  const int code = fetch_index_json();
  if (code != kUpdateOk) {
    return code;
  }
  call_ui_slot(&UiCallbacks::index_end);
  return kUpdateOk;
}

int fetch_index_json() {
  std::string body;
  int code = kNoCode;
  IndexFetchContext context{&body, &code};
  g_downloader->add_memory_task_with_callback(build_index_url(), &body, fetch_index_json_callback, &context);
  const DownloadResult run = g_downloader->run_downloads();
  // A stall counts as a timeout even when the callback already set a code.
  if (run == DOWNLOAD_STALLED) {
    return kDownloadTimeout;
  }
  if (code == kNoCode) {
    // A reply of known size that failed or stopped short never reaches the callback; fail so the
    // driver retries, with the callback's own mapping of the run's result.
    return run == DOWNLOAD_CANNOT_CONNECT ? kUpdateServerUnreachable : kIndexNetworkError;
  }
  return code;
}

std::string build_index_url() {
  char time_text[16];
  // The buffer fits "&", a signed 32-bit value of at most 11 characters and the NUL, so each
  // request carries the current seconds as an extra query parameter.
  std::snprintf(time_text, sizeof time_text, "&%d", unix_time_low32());
  return g_settings.server_protocol + "://" + g_settings.indexserver + "/api" + "/" + g_settings.config_update_json +
         "?zantho_client=client" + "&zantho_version=3.0.0.1" + time_text;
}

void fetch_index_json_callback(int32_t result, int32_t http_status, void* user) {
  IndexFetchContext* context = static_cast<IndexFetchContext*>(user);
  std::printf("!!!!!!!!!!!!!!!fetch_index_json---callback++++++++:[%d]\n", result);
  if (result != DOWNLOAD_OK) {
    *context->code = result == DOWNLOAD_CANNOT_CONNECT ? kUpdateServerUnreachable : kIndexNetworkError;
    return;
  }
  // On a good transfer, 200 parses the body, the listed statuses map to their own codes, and any
  // other, such as 404, gives kIndexStatusError.
  switch (http_status) {
    case 200:
      *context->code = parse_index_json(*context->body) ? kUpdateOk : kIndexFormatError;
      break;
    case 400:
      *context->code = kVersionInfoError;
      break;
    case 406:
      *context->code = kVersionNotAvailable;
      break;
    case 415:
      *context->code = kVersionNotSupported;
      break;
    case 503:
      *context->code = kServerMaintenance;
      break;
    default:
      *context->code = kIndexStatusError;
      break;
  }
}

bool parse_index_json(std::string text) {
  // Strict JSON: a NUL is not white space after the root.
  if (text.find('\0') != std::string::npos) {
    return false;
  }
  rapidjson::Document document;
  parse_json_text(text.c_str(), document);
  if (document.HasParseError() || !document.IsObject()) {
    return false;
  }
  // cdndomain is required only while no CDN domain is set; a preset one is kept and never
  // overwritten.
  if (g_settings.cdn_domain.empty() && !take_string(document, "cdndomain", g_settings.cdn_domain)) {
    return false;
  }
  if (!take_string(document, "metains", g_settings.metains)) {
    return false;
  }
  // metaman is optional: when absent, the earlier value stays and parsing still succeeds.
  take_string(document, "metaman", g_settings.metaman);
  return true;
}
