/*
 * Computes the reflected CRC-32 of buffers and files: crc32_update sends each buffer to the
 * folding kernel where it is available and to slice-by-16 otherwise, and crc32_stream runs a
 * stream through it in 64 KiB blocks, inverting before the first and after the last; crc32_file
 * opens a relative path and wraps crc32_stream.
 */
#include "common/crc32.h"

#include <cstdio>

#include "common/crc32_kernels.h"
#include "common/file_ops.h"

uint32_t g_crc32_table[256];

void crc32_build_table() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t value = n;
    for (int step = 0; step < 8; ++step) {
      // For example, 0x80 reaches bit 0 only on the eighth step, so entry 128 is 0xEDB88320
      // itself.
      value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    }
    g_crc32_table[n] = value;
  }
}

uint32_t crc32_update(uint32_t crc, const unsigned char* data, uint32_t length) {
  // The tables are built once (first use), so threads computing CRCs never write them while others read.
  return crc32_fold_available() ? crc32_fold(crc, data, length) : crc32_slice16(crc, data, length);
}

uint32_t crc32_file(const char* relative_path) {
  FILE* file = fopen_cwd(relative_path, "rb");
  if (file == nullptr) {
    std::printf("%s can't be opened\n", relative_path);
    return 0xFFFFFFFF;
  }
  uint32_t crc = 0;
  const bool read = crc32_stream(file, &crc);
  std::fclose(file);
  return read ? crc : 0xFFFFFFFF;
}

bool crc32_stream(FILE* file, uint32_t* crc, bool (*keep_going)(void*), void* context) {
  static constexpr size_t kBlock = 65536;
  unsigned char block[kBlock];
  uint32_t running = 0xFFFFFFFF;
  for (;;) {
    const size_t read = std::fread(block, 1, kBlock, file);
    if (read == 0) {
      if (!std::feof(file)) {
        return false;
      }
      break;
    }
    running = crc32_update(running, block, static_cast<uint32_t>(read));
    // This is also asked after the last block, and a false answer leaves *crc untouched.
    if (keep_going != nullptr && !keep_going(context)) {
      return false;
    }
  }
  *crc = ~running;
  return true;
}
