// For startup_check_bench.sh: writes the installation image that it publishes ("image"), and is the reference
// it times the launcher's installed-file check against ("read": every listed file's size, then its whole content
// in 1 MiB reads and nothing computed on it, so the machine's read speed, on a number of threads that take the
// files from a shared counter).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "bench/bench_data.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr const char* kList = "packages/quembra_client_win32_installed.json";

struct ImageFile {
  std::string path;
  uint64_t size = 0;
};

// Shares of the bytes: a few archives of several hundred MB, some level files of tens of MB and a crowd of
// small assets, most of them a few KB to a few hundred KB, as a game's installation holds.
std::vector<ImageFile> plan_image(uint64_t total, int count) {
  const int large = std::max(1, (count + 300) / 600);
  const int medium = std::max(1, (count + 20) / 40);
  const int small = std::max(1, count - large - medium);
  struct Class {
    int files;
    double share;
    bool skewed;
  };
  const Class classes[] = {{large, 0.43, false}, {medium, 0.47, false}, {small, 0.10, true}};
  std::vector<ImageFile> files;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> weights;
    double sum = 0;
    for (int i = 0; i < classes[c].files; ++i) {
      const double u = static_cast<double>(next_random() % 1000000) / 1000000.0;
      weights.push_back(classes[c].skewed ? u * u * u + 0.01 : u + 0.5);
      sum += weights.back();
    }
    for (int i = 0; i < classes[c].files; ++i) {
      const uint64_t size = std::max<uint64_t>(64, static_cast<uint64_t>(total * classes[c].share * weights[i] / sum));
      char name[64];
      if (c == 0) {
        std::snprintf(name, sizeof name, "paks/archive%02d.pak", i);
      } else if (c == 1) {
        std::snprintf(name, sizeof name, "levels/l%d/chunk%03d.dat", i % 8, i);
      } else {
        std::snprintf(name, sizeof name, "assets/a%02d/asset%04d.bin", i % 32, i);
      }
      files.push_back({name, size});
    }
  }
  return files;
}

int write_image(const fs::path& image, uint64_t total, int count) {
  std::vector<unsigned char> chunk(kChunk);
  uint64_t written = 0;
  const std::vector<ImageFile> files = plan_image(total, count);
  for (const ImageFile& file : files) {
    const fs::path path = image / file.path;
    fs::create_directories(path.parent_path());
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out != nullptr;
    // Random throughout, so no layer below can make the reads cheaper by compressing.
    for (uint64_t left = file.size; ok && left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      for (size_t i = 0; i < n; i += 8) {
        const uint64_t value = next_random();
        std::memcpy(&chunk[i], &value, std::min<size_t>(8, n - i));
      }
      ok = std::fwrite(chunk.data(), n, 1, out) == 1;
      left -= n;
    }
    if (out == nullptr || std::fclose(out) != 0 || !ok) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    written += file.size;
  }
  std::printf("%zu files, %llu bytes\n", files.size(), static_cast<unsigned long long>(written));
  return 0;
}

struct ListedFile {
  std::string path;
  uint64_t size;
};

bool read_list(const fs::path& installation, std::vector<ListedFile>& files) {
  FILE* in = std::fopen((installation / kList).c_str(), "rb");
  if (in == nullptr) {
    return false;
  }
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    text.append(buffer, n);
  }
  std::fclose(in);
  rapidjson::Document list;
  list.Parse(text.c_str());
  if (!list.IsObject() || !list.HasMember("files") || !list["files"].IsArray()) {
    return false;
  }
  for (const rapidjson::Value& entry : list["files"].GetArray()) {
    if (static_cast<int32_t>(entry[1].GetInt64()) == -1) {
      continue;
    }
    files.push_back({entry[0].GetString(), static_cast<uint64_t>(entry[1].GetInt64())});
  }
  return true;
}

// The size first, as the check looks it up, then every byte read; no CRC, so the figure is what reading costs.
bool file_matches(const fs::path& installation, const ListedFile& file, unsigned char* chunk) {
  const fs::path path = installation / file.path;
  std::error_code error;
  if (fs::file_size(path, error) != file.size || error) {
    return false;
  }
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    return false;
  }
  // Unbuffered, so each fread is one read of 1 MiB straight into the chunk.
  std::setvbuf(in, nullptr, _IONBF, 0);
  uint64_t read = 0;
  for (size_t n; (n = std::fread(chunk, 1, kChunk, in)) > 0;) {
    read += n;
  }
  const bool read_all = !std::ferror(in) && read == file.size;
  std::fclose(in);
  return read_all;
}

int read_installation(const fs::path& installation, int threads) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<ListedFile> files;
  if (!read_list(installation, files)) {
    std::fprintf(stderr, "cannot read %s\n", (installation / kList).c_str());
    return 1;
  }
  std::atomic<size_t> next{0};
  std::atomic<int> failed{-1};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
      for (size_t i; (i = next.fetch_add(1)) < files.size() && failed.load() < 0;) {
        if (!file_matches(installation, files[i], chunk.get())) {
          failed.store(static_cast<int>(i));
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (failed.load() >= 0) {
    std::fprintf(stderr, "%s does not have its listed size\n", files[failed.load()].path.c_str());
    return 1;
  }
  std::printf("%.6f\n", took.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "image" && argc == 5) {
    return write_image(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]));
  }
  if (mode == "read" && argc == 4 && std::atoi(argv[3]) > 0) {
    return read_installation(argv[2], std::atoi(argv[3]));
  }
  std::fprintf(stderr,
               "usage: %s image DIR BYTES FILES   (writes the image)\n"
               "       %s read INSTALLATION THREADS   (checks its listed files; prints seconds)\n",
               argv[0], argv[0]);
  return 2;
}
