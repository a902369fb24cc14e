// The result codes of the update's steps (0 success, 1-30 a failure) and the string-table text shown for each.
#pragma once

#include <cstdint>

// A step returns one of these as a plain int; each is named after its text.
enum UpdateError : int {
  kUpdateOk = 0,
  kComponentInitError = 1,
  kInternalError = 2,
  kFileFormatError = 3,
  kIndexFormatError = 4,
  kMetaFormatError = 5,
  kInstalledListFormatError = 6,
  kManifestFormatError = 7,
  kZipFormatError = 8,
  kInstalledFileError = 9,
  kFileOperationError = 10,
  kFileAccessError = 11,
  kExtractError = 12,
  kCopyError = 13,
  kUpdateServerUnreachable = 14,
  kDownloadServerUnreachable = 15,
  kDownloadInitError = 16,
  kDownloadProcessError = 17,
  kIndexNetworkError = 18,
  kMetaNetworkError = 19,
  kPackageNetworkError = 20,
  kDownloadTimeout = 21,
  kCertificateError = 22,
  kCoreComponentMissing = 23,
  kCoreComponentStartError = 24,
  kUnknownError = 25,
  kIndexStatusError = 26,
  kServerMaintenance = 27,
  kVersionInfoError = 28,
  kVersionNotSupported = 29,
  kVersionNotAvailable = 30,
};

constexpr int kUpdateErrorCount = kVersionNotAvailable + 1;

// String-table id shown for each code.
extern const int32_t update_error_string_ids[kUpdateErrorCount];
