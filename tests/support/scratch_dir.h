// A temporary directory owned by one test: made fresh, optionally made current, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

class ScratchDir {
 public:
  // Makes a new empty directory under the system's temporary directory.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

  // Makes the directory current until the ScratchDir ends (the previous one is restored then).
  void enter();

  // write_file and read_file below, under the directory.
  void write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Writes a file whole (parents made as needed); reads one back whole, "" when it cannot be read.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// The build directory of the project (from ZANTHO_BUILD_DIR), where the stand-in programs are.
std::filesystem::path build_dir();

// Where the programs under test and their stand-ins are: ZANTHO_PROGRAM_DIR when the suites drive another build's
// programs (the Windows build's, under Wine), else build_dir().
std::filesystem::path program_dir();
// The launcher under test: ZANTHO_LAUNCHER when a variant of the build's is to be driven, else zantho.exe in
// program_dir().
std::filesystem::path launcher_program();
// What a command line puts before such a program: ZANTHO_PROGRAM_RUNNER and a blank (Wine's loader), or "".
std::string program_runner();
// The file name ending of such programs: ZANTHO_PROGRAM_SUFFIX, else this build's own.
std::string program_suffix();
// A path of this machine as those programs see it: under Wine's loader, on its drive Z: (the root) with "\"
// separators; else unchanged.
std::string program_path(const std::filesystem::path& path);
// A command that ends every process started through the runner (ZANTHO_PROGRAM_CLEANUP: "wineserver -k"), or "".
std::string program_cleanup();
// The name the suites' loopback servers are reached by: ZANTHO_TEST_HOST, else 127.0.0.1 (Windows' TLS matches a
// certificate by host name only, so the Windows programs are given "localhost").
std::string test_host();
// Whether this test program runs under Wine: Wine's ntdll.dll exports wine_get_version, Windows' does not, and
// there is no ntdll.dll elsewhere.
bool under_wine();
// Whether a window can be shown: an X or Wayland display is named (xvfb-run gives one).
bool have_display();
