/*
 * Runs check_installed_files over installed lists written into a scratch program directory, then
 * compares its return code and the captured log with what each case expects. The first suite gives
 * one list per case. A good list returns 0. A size or content mismatch returns 9 with a warning
 * naming the entry as listed. A listed file that cannot be opened returns 11 with an error naming
 * its long path. Each malformed or refused list returns 6 and logs nothing. The second suite
 * writes 48 files once and shows that the first failing entry in list order is the one reported.
 */
#include "update/installed_check.h"

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "common/file_ops.h"
#include "tests/support/deep_json.h"
#include "tests/support/test_data.h"
#include "update/fetch_test_fixture.h"
#include "update/meta_paths.h"

namespace {

using fetch_test::write_file;

// On disk for every case: hello.txt ("hello", CRC 907060870), bin/client.dll ("client", CRC 3343123541).
struct CheckCase {
  // Printed by operator<< and used as the test name's suffix, so it must be a valid gtest name.
  const char* name;
  // The JSON text written as the installed list; some cases build it from deep nesting helpers.
  std::string list;
  // The code check_installed_files must return: 0, 6, 9 or 11 in these cases.
  int result;
  const char* line;  // the one log line, "" for none; "%L" stands for the long path of "bin\x.dll"
};

// Prints only the name, so a failure shows the case name instead of the whole list text.
std::ostream& operator<<(std::ostream& out, const CheckCase& c) { return out << c.name; }


// Each case gets its own ScratchDir, so files written by one case never reach another.
class InstalledCheckTest : public testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override {
    // The program directory is a level below the scratch directory, so a name can point outside it.
    scratch_.enter();
    // outside.txt holds the same bytes as hello.txt, so "../outside.txt" with hello's size and CRC
    // would pass if the name were followed; the 6 of the ParentComponent cases therefore comes
    // from refusing the name, not from a mismatch.
    write_file("outside.txt", "hello");
    std::filesystem::create_directories("install");
    // Entering install only after outside.txt is written leaves that file one level above the
    // program directory.
    std::filesystem::current_path("install");
    write_file("hello.txt", "hello");
    write_file("bin/client.dll", "client");
  }
  ScratchDir scratch_;
};

TEST_P(InstalledCheckTest, ChecksEveryListedFile) {
  const CheckCase& c = GetParam();
  // The list goes to the relative installed_json_path(), so it lands inside install next to the
  // checked files.
  write_file(installed_json_path(), c.list);
  fetch_test::CapturedLog log;
  EXPECT_EQ(check_installed_files(installed_json_path()), c.result);
  std::string expected = c.line;
  // Only the first "%L" is replaced; to_backslashes runs over the whole string, the current
  // directory included, so the expected line matches the form the error is logged in.
  const size_t at = expected.find("%L");
  if (at != std::string::npos) {
    std::string long_path = std::string("\\\\?\\") + get_current_dir() + "\\bin\\x.dll";
    to_backslashes(long_path);
    expected.replace(at, 2, long_path);
  }
  // An empty expected line means the log must have no lines at all, not one empty line.
  EXPECT_EQ(log.lines(), expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
}

// Worked cases: -951843755 plus 2^32 is 3343123541, client.dll's CRC, so a negative CRC matches.
// 4294967295 counts as a directory like -1, and missing directories pass. In
// FirstBadEntryEndsTheCheck, the later entries are also broken (size 1, missing), yet only
// hello.txt is reported. In MalformedLaterEntryRefusesTheList, a missing first file would give 11,
// but the short second entry makes it 6, so the whole list is judged before any file is opened. A
// size of 5.0 is refused even though it equals 5.
INSTANTIATE_TEST_SUITE_P(
    Lists, InstalledCheckTest,
    testing::Values(
        CheckCase{"AllMatch", R"({"files":[["hello.txt",5,"",907060870],["bin/client.dll",6,"",3343123541]]})", 0,
                  ""},
        CheckCase{"EmptyList", R"({"files":[]})", 0, ""},
        CheckCase{"NoFilesMember", R"({"checksum":"x"})", 0, ""},
        CheckCase{"ExtraElementsIgnored", R"({"files":[["hello.txt",5,{},907060870,"more"]]})", 0, ""},
        CheckCase{"MissingDirectoriesAreNotChecked", R"({"files":[["nodir",-1,"",0],["hello.txt",5,"",907060870]]})",
                  0, ""},
        CheckCase{"SizeAllOnesIsADirectory", R"({"files":[["nothere",4294967295,"",0]]})", 0, ""},
        CheckCase{"NegativeCrcMatchesUnsigned", R"({"files":[["bin\\client.dll",6,"",-951843755]]})", 0, ""},
        CheckCase{"MissingFile", R"({"files":[["bin/x.dll",1,"",0]]})", 11, "error open file failed:%L"},
        CheckCase{"DirectoryListedWithSize", R"({"files":[["bin",0,"",0]]})", 9, "warning check file failed:bin"},
        CheckCase{"WrongSize", R"({"files":[["hello.txt",6,"",907060870]]})", 9, "warning check file failed:hello.txt"},
        CheckCase{"SizeAsFraction", R"({"files":[["hello.txt",5.0,"",907060870]]})", 6, ""},
        CheckCase{"WrongContent", R"({"files":[["bin/client.dll",6,"",907060870]]})", 9,
                  "warning check file failed:bin/client.dll"},
        CheckCase{"FirstBadEntryEndsTheCheck",
                  R"({"files":[["hello.txt",5,"",1],["bin/client.dll",1,"",0],["bin/x.dll",1,"",0]]})", 9,
                  "warning check file failed:hello.txt"},
        CheckCase{"ArrayRoot", R"([["hello.txt",5,"",907060870]])", 6, ""},
        CheckCase{"NotJson", R"({"files":[)", 6, ""},
        CheckCase{"ByteOrderMark", "\xEF\xBB\xBF{\"files\":[]}", 6, ""},
        CheckCase{"FilesNotArray", R"({"files":{"hello.txt":5}})", 6, ""},
        CheckCase{"EntryNotArray", R"({"files":["hello.txt"]})", 6, ""},
        CheckCase{"EntryTooShort", R"({"files":[["hello.txt",5,""]]})", 6, ""},
        CheckCase{"PathNotString", R"({"files":[[7,5,"",907060870]]})", 6, ""},
        CheckCase{"CrcNotInteger", R"({"files":[["hello.txt",5,"","907060870"]]})", 6, ""},
        CheckCase{"MalformedLaterEntryRefusesTheList",
                  R"({"files":[["bin/x.dll",1,"",0],["hello.txt"]]})", 6, ""},
        CheckCase{"ParentComponent", R"({"files":[["../outside.txt",5,"",907060870]]})", 6, ""},
        CheckCase{"ParentComponentBackslash", R"({"files":[["bin\\..\\..\\outside.txt",5,"",907060870]]})", 6, ""},
        CheckCase{"AbsolutePath", R"({"files":[["/etc/hostname",5,"",0]]})", 6, ""},
        CheckCase{"LeadingBackslash", R"({"files":[["\\hello.txt",5,"",907060870]]})", 6, ""},
        CheckCase{"DriveLetter", R"({"files":[["C:hello.txt",5,"",907060870]]})", 6, ""},
        CheckCase{"UnsafeDirectoryEntry", R"({"files":[["../somewhere",-1,"",0]]})", 6, ""},
        // Names Windows would reach only literally, and the launcher's own directories.
        CheckCase{"TrailingDot", R"({"files":[["hello.txt.",5,"",907060870]]})", 6, ""},
        CheckCase{"TrailingSpaceDirectory", R"({"files":[["bin /client.dll",6,"",3343123541]]})", 6, ""},
        CheckCase{"DeviceName", R"({"files":[["bin/aux.lua",1,"",0]]})", 6, ""},
        CheckCase{"Stream", R"({"files":[["hello.txt::$DATA",5,"",907060870]]})", 6, ""},
        CheckCase{"InsideLogs", R"({"files":[["logs/update",1,"",0]]})", 6, ""},
        CheckCase{"InsidePackages", R"({"files":[["Packages\\x.zip",1,"",0]]})", 6, ""},
        // Nested deeper than a recursive parser's stack allows: read whole, judged as any other list.
        CheckCase{"DeepArraysAsEntry", R"({"files":)" + nested_arrays(kDeepArrays) + "}", 6, ""},
        CheckCase{"DeepObjectsAsEntry", R"({"files":[)" + nested_objects(kDeepObjects) + "]}", 6, ""},
        CheckCase{"DeepArraysRoot", nested_arrays(kDeepArrays), 6, ""},
        CheckCase{"DeepMemberBesideGoodFiles",
                  R"({"x":)" + nested_objects(kDeepObjects) + R"(,"files":[["hello.txt",5,"",907060870]]})", 0,
                  ""}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Without install or a list, the absent list gives 11 like a missing listed file, but unlike
// MissingFile it logs no line.
TEST(InstalledCheckOpenTest, UnreadableListCannotBeOpened) {
  ScratchDir scratch;
  scratch.enter();
  fetch_test::CapturedLog log;
  EXPECT_EQ(check_installed_files(installed_json_path()), 11);
  EXPECT_TRUE(log.lines().empty());
}

// Many files, checked side by side: whichever is read first, the result and the one line are those of the first
// failing entry in list order. The files stay as written; each case breaks entries through the list alone.
enum class Break { kMissing, kSize, kCrc };

// One case: which entries are broken and how, the expected code, and the index of the entry named
// in the log.
struct ParallelCase {
  const char* name;
  // Pairs of entry index and break; the order here need not follow list order.
  std::vector<std::pair<size_t, Break>> breaks;
  int result;
  size_t reported;  // the entry whose line is written
};

std::ostream& operator<<(std::ostream& out, const ParallelCase& c) { return out << c.name; }

class InstalledCheckInParallelTest : public testing::TestWithParam<ParallelCase> {
 protected:
  // 48 entries, indexes 0 to 47; crcs_ is sized by this.
  static constexpr size_t kFiles = 48;

  // Entry 0 is the largest, so later entries are done long before it; every eighth is large as well.
  static size_t size_of(size_t index) {
    // Index 0 gives 24<<20 = 25165824 bytes; 8, 16, 24, 32 and 40 give 3<<20 = 3145728; any other
    // index gives 1 + index*997, e.g. 1 gives 998 and 47 gives 46860.
    return index == 0 ? 24u << 20 : index % 8 == 0 ? 3u << 20 : 1 + index * 997;
  }

  static void SetUpTestSuite() {
    scratch_ = new ScratchDir();
    for (size_t i = 0; i < kFiles; ++i) {
      const std::string content = random_bytes(size_of(i), static_cast<unsigned>(i) + 11);
      scratch_->write(fmt::format("data/{}.bin", i), content);
      // The standard CRC-32: start from all ones and invert the result. The seed i+11 gives each
      // file its own bytes.
      crcs_[i] = ~crc32_update(0xFFFFFFFF, reinterpret_cast<const unsigned char*>(content.data()),
                               static_cast<uint32_t>(content.size()));
    }
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override { scratch_->enter(); }

  static std::string path_of(size_t index, Break how, bool broken) {
    // A kMissing break moves the name under data/gone, which is never created, so the open fails
    // while size and CRC stay unchanged.
    return broken && how == Break::kMissing ? fmt::format("data/gone/{}.bin", index) : fmt::format("data/{}.bin", index);
  }

  static std::string list_with(const std::vector<std::pair<size_t, Break>>& breaks) {
    // The list opens with the data directory itself, size -1, which the check skips.
    std::string list = R"({"files":[["data",-1,"",0])";
    for (size_t i = 0; i < kFiles; ++i) {
      const auto broken = std::find_if(breaks.begin(), breaks.end(), [i](const auto& b) { return b.first == i; });
      // Unbroken entries default to kCrc only so path_of yields the normal name; is_broken being
      // false keeps their size and CRC exact.
      const Break how = broken == breaks.end() ? Break::kCrc : broken->second;
      const bool is_broken = broken != breaks.end();
      // A kSize break adds one to the size; a kCrc break flips the lowest CRC bit, e.g. 0x1234
      // becomes 0x1235.
      list += fmt::format(R"(,["{}",{},"",{}])", path_of(i, how, is_broken),
                          size_of(i) + (is_broken && how == Break::kSize ? 1 : 0),
                          crcs_[i] ^ (is_broken && how == Break::kCrc ? 1u : 0u));
    }
    return list + "]}";
  }

  static inline ScratchDir* scratch_ = nullptr;
  static inline uint32_t crcs_[kFiles] = {};
};

TEST_P(InstalledCheckInParallelTest, FirstFailureInListOrderIsTheOneReported) {
  const ParallelCase& c = GetParam();
  write_file(installed_json_path(), list_with(c.breaks));
  fetch_test::CapturedLog log;
  // stdout is captured too and must stay empty, so the check reports only through the log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(check_installed_files(installed_json_path()), c.result);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::vector<std::string> expected;
  if (c.result == 11) {
    // Code 11 can only come from a kMissing entry, so the reported entry's long path is built from
    // its data/gone name.
    std::string long_path = std::string("\\\\?\\") + get_current_dir() + "\\" + path_of(c.reported, Break::kMissing, true);
    to_backslashes(long_path);
    expected.push_back("error open file failed:" + long_path);
  } else if (c.result == 9) {
    // Size and CRC breaks keep the normal name, and the warning quotes it as listed, e.g.
    // "data/16.bin".
    expected.push_back("warning check file failed:" + path_of(c.reported, Break::kCrc, false));
  }
  EXPECT_EQ(log.lines(), expected);
}

// Worked cases: in LargeFirstDiffersAfterLaterMissing, entry 1's open fails long before the 24 MiB
// entry 0 is hashed, yet 9 for entry 0 wins. FirstOfSeveralInListOrder lists 40, 30, 20 and
// expects 20. MissingBeforeDiffering gives 11, not 9, because 33 comes first.
INSTANTIATE_TEST_SUITE_P(
    Lists, InstalledCheckInParallelTest,
    testing::Values(ParallelCase{"AllMatch", {}, 0, 0},
                    ParallelCase{"OnlyTheLastDiffers", {{47, Break::kCrc}}, 9, 47},
                    ParallelCase{"LargeFirstDiffersAfterLaterMissing", {{0, Break::kCrc}, {1, Break::kMissing}}, 9, 0},
                    ParallelCase{"LargeFirstMatchesLaterMissing", {{5, Break::kMissing}}, 11, 5},
                    ParallelCase{"LargeEarlierDiffersLaterSmallSize", {{16, Break::kCrc}, {17, Break::kSize}}, 9, 16},
                    ParallelCase{"FirstOfSeveralInListOrder",
                                 {{40, Break::kMissing}, {30, Break::kSize}, {20, Break::kCrc}}, 9, 20},
                    ParallelCase{"MissingBeforeDiffering", {{33, Break::kMissing}, {34, Break::kCrc}}, 11, 33},
                    ParallelCase{"SizeDiffersNearTheEnd", {{46, Break::kSize}, {47, Break::kMissing}}, 9, 46}),
    [](const testing::TestParamInfo<ParallelCase>& info) { return std::string(info.param.name); });

}  // namespace
