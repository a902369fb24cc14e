/*
 * Test support that owns a fresh temporary directory and finds the programs under test through
 * environment variables. A ScratchDir creates a uniquely named directory when constructed and can
 * make it current with enter(). When it ends, it restores the previous current directory, makes
 * every entry writable and removes the tree, ignoring errors. The free functions fall back to this
 * build's own layout when a variable is unset, and program_path rewrites a path into the drive
 * form used when a runner is set.
 */
#include "tests/support/scratch_dir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <uv.h>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::random_device random;
  // Retries with a new random name until create_directory reports that it made the directory; an
  // existing name returns false and loops again, while other failures throw.
  for (;;) {
    fs::path candidate = fs::temp_directory_path() / ("zantho-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      break;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code error;
  // The current directory goes back first, so the tree removed below is no longer current; every
  // call here takes an error_code, so the destructor never throws.
  if (!previous_.empty()) {
    fs::current_path(previous_, error);
  }
  // Read-only entries would stop the removal; give write permission back first.
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

void ScratchDir::enter() {
  // Only the first enter() records the previous directory, so repeated calls still restore the one
  // that was current before any of them.
  if (previous_.empty()) {
    previous_ = fs::current_path();
  }
  fs::current_path(path_);
}

void ScratchDir::write(const std::string& relative, const std::string& content) const {
  write_file(path_ / relative, content);
}

std::string ScratchDir::read(const std::string& relative) const { return read_file(path_ / relative); }

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path());
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // An unopened stream inserts no characters, so an unreadable file gives an empty result.
  content << in.rdbuf();
  return content.str();
}

fs::path build_dir() {
  const char* dir = std::getenv("ZANTHO_BUILD_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

namespace {

std::string environment_or(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value ? value : otherwise;
}

}  // namespace

fs::path program_dir() {
  const char* dir = std::getenv("ZANTHO_PROGRAM_DIR");
  return dir ? fs::path(dir) : build_dir();
}

fs::path launcher_program() {
  const char* launcher = std::getenv("ZANTHO_LAUNCHER");
  // An empty ZANTHO_LAUNCHER counts as unset.
  return launcher != nullptr && *launcher != '\0' ? fs::path(launcher) : program_dir() / "zantho.exe";
}

std::string program_runner() {
  const std::string runner = environment_or("ZANTHO_PROGRAM_RUNNER", "");
  return runner.empty() ? runner : runner + " ";
}

std::string program_suffix() { return environment_or("ZANTHO_PROGRAM_SUFFIX", ZANTHO_EXECUTABLE_SUFFIX); }

std::string program_path(const fs::path& path) {
  std::string text = path.string();
  // Without a runner the path is used as is; with one, "/tmp/a" becomes "Z:\tmp\a".
  if (program_runner().empty()) {
    return text;
  }
  for (char& c : text) {
    c = c == '/' ? '\\' : c;
  }
  return "Z:" + text;
}

std::string program_cleanup() { return environment_or("ZANTHO_PROGRAM_CLEANUP", ""); }

std::string test_host() { return environment_or("ZANTHO_TEST_HOST", "127.0.0.1"); }

bool under_wine() {
  uv_lib_t ntdll;
  void* wine_get_version = nullptr;
  const bool found =
      uv_dlopen("ntdll.dll", &ntdll) == 0 && uv_dlsym(&ntdll, "wine_get_version", &wine_get_version) == 0;
  uv_dlclose(&ntdll);  // also frees the error text of a failed call
  return found && wine_get_version != nullptr;
}

bool have_display() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }
