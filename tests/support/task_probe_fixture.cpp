/*
 * Copies the built task probe into a directory and reads the marker file the probe writes next to
 * itself. wait_for_probe_run polls that marker every 20 ms until a complete run line arrives or
 * the limit passes.
 */
#include "tests/support/task_probe_fixture.h"

#include <thread>

#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

fs::path install_task_probe(const fs::path& dir) {
  fs::path copy = dir / "task_probe";
  fs::copy_file(build_dir() / "tests" / "support" / "task_probe" / "task_probe", copy,
                fs::copy_options::overwrite_existing);
  return copy;
}

// concat appends to the file name, so "/d/task_probe" gives "/d/task_probe.marker"; a missing
// marker reads as "".
std::string probe_marker(const fs::path& probe) { return read_file(fs::path(probe).concat(".marker")); }

std::string wait_for_probe_run(const fs::path& probe, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string marker = probe_marker(probe);
  // A run's line is complete once its line feed is there.
  while ((marker.empty() || marker.back() != '\n') && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    marker = probe_marker(probe);
  }
  return marker;
}
