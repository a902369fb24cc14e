/*
 * Checks that a state directory given through ZANTHO_PLATFORM_DIR, holding a space and non-ASCII
 * characters, is created and used unchanged, with a non-ASCII kind directory made inside it.
 */
#include "platform/posix/state_dir_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// The state directory comes from the environment: a name set through the layer reaches the disk unchanged.
TEST(StateDirPosix, TheStateDirectoryTakesANonAsciiPathFromTheEnvironment) {
  ScratchDir scratch;
  const char* before = std::getenv("ZANTHO_PLATFORM_DIR");
  const std::optional<std::string> previous = before ? std::optional<std::string>(before) : std::nullopt;
  const std::string dir = scratch.path().string() + "/状态 目录";
  ASSERT_TRUE(platform::set_environment_variable("ZANTHO_PLATFORM_DIR", dir.c_str()));
  const std::string path = platform::state_path("事件", "名字");
  // The previous value, or its absence, is restored before any assertion can end the test.
  platform::set_environment_variable("ZANTHO_PLATFORM_DIR", previous ? previous->c_str() : nullptr);
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::is_directory(scratch.path() / "状态 目录" / "事件"));
  // The returned file sits directly in the kind directory.
  EXPECT_EQ(fs::path(path).parent_path().filename(), "事件");
}

}  // namespace
