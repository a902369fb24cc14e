/*
 * Tests publish_tree and the zantho_publish command against a small image: a 5000-byte launcher, a
 * UI program, a bin tree holding a library and an empty data file, and an empty directory. The
 * fixture builds this image in a ScratchDir before each test. Results are checked by unzipping the
 * archives with minizip, parsing the JSON outputs with rapidjson and recomputing CRC-32 with zlib.
 * The checksums returned in PublishResult are part of the metadata file names, so the tests reach
 * those files through them.
 */
#include "tools/publisher/publisher.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <rapidjson/document.h>
#include <zlib.h>

#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Name and content of every entry, in the archive's order.
std::vector<std::pair<std::string, std::string>> unzip_all(const fs::path& zip) {
  // Failures inside are reported with EXPECT so the remaining entries are still read; if the
  // archive cannot be opened, the result is empty.
  std::vector<std::pair<std::string, std::string>> entries;
  unzFile archive = unzOpen64(zip.string().c_str());
  if (archive == nullptr) {
    ADD_FAILURE() << "cannot open " << zip;
    return entries;
  }
  for (int code = unzGoToFirstFile(archive); code == UNZ_OK; code = unzGoToNextFile(archive)) {
    char name[1024];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // The buffer is sized from the entry header's uncompressed size, so a read that returns fewer
    // bytes fails the check below.
    std::string content(info.uncompressed_size, '\0');
    EXPECT_EQ(unzOpenCurrentFile(archive), UNZ_OK);
    EXPECT_EQ(unzReadCurrentFile(archive, content.data(), static_cast<unsigned>(content.size())),
              static_cast<int>(content.size()));
    EXPECT_EQ(unzCloseCurrentFile(archive), UNZ_OK) << name;  // checks the stored CRC
    entries.emplace_back(name, content);
  }
  unzClose(archive);
  return entries;
}

rapidjson::Document parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  // A parse error fails the test and prints the text, but the document is still returned.
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

class PublisherTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only this file's 5000-byte size is checked in the installed list, not its CRC.
    write("zantho.exe", std::string(5000, 'z'));
    write("zanthoui.exe", "ui");
    write("bin/quillon.dll", "runtime");
    write("bin/data/a.txt", "");
    // An empty directory goes into no archive but must still appear in the installed list with
    // size -1.
    fs::create_directories(image_ / "empty");
  }
  void write(const std::string& name, const std::string& content) {
    fs::create_directories((image_ / name).parent_path());
    std::ofstream(image_ / name, std::ios::binary) << content;
  }
  ScratchDir scratch_;
  fs::path image_ = scratch_ / "image";
  fs::path out_ = scratch_ / "out";
};

TEST_F(PublisherTest, WritesZipsMetadataAndIndexReply) {
  PublishResult result;
  // core.zip names zantho.exe and "*", and the expected contents show "*" bringing in
  // zanthoui.exe, the one top-level file that nothing else names; runtime.zip takes the bin tree,
  // and "cdn:8" must come back as the index's cdndomain.
  ASSERT_EQ(publish_tree({image_, out_, {{"core.zip", {"zantho.exe", "*"}}, {"runtime.zip", {"bin"}}}, "cdn:8"},
                         &result),
            0);

  EXPECT_EQ(unzip_all(out_ / "core.zip"),
            (std::vector<std::pair<std::string, std::string>>{{"zantho.exe", std::string(5000, 'z')},
                                                              {"zanthoui.exe", "ui"}}));
  // Entries come in byte order of their paths: "zantho.exe" sorts before "zanthoui.exe" because
  // '.' is below 'u'.
  EXPECT_EQ(unzip_all(out_ / "runtime.zip"),
            (std::vector<std::pair<std::string, std::string>>{{"bin/data/a.txt", ""}, {"bin/quillon.dll", "runtime"}}));

  // The manifest's file name ends with a dot and result.metaman, so reading it also checks the
  // returned checksum.
  const rapidjson::Document manifest = parse(read_file(out_ / (std::string(kManifestJsonName) + "." + result.metaman)));
  ASSERT_TRUE(manifest["packages"].IsArray());
  ASSERT_EQ(manifest["packages"].Size(), 2u);
  const char* zips[] = {"core.zip", "runtime.zip"};
  for (unsigned i = 0; i < 2; ++i) {
    const rapidjson::Value& element = manifest["packages"][i];
    EXPECT_STREQ(element["file"].GetString(), zips[i]);
    EXPECT_EQ(element["size"].GetInt64(), static_cast<int64_t>(fs::file_size(out_ / zips[i])));
    // Each package's checksum must equal md5_hex_of_file of its zip.
    EXPECT_EQ(element["checksum"].GetString(), md5_hex_of_file(out_ / zips[i]));
  }

  // Parents before their contents, byte order within a directory; CRC-32 as zlib computes it.
  const rapidjson::Document installed =
      parse(read_file(out_ / (std::string(kInstalledJsonName) + "." + result.metains)));
  // A size of -1 marks a directory, and a null content skips the CRC check, which happens for the
  // directories and for zantho.exe.
  const struct {
    const char* path;
    int64_t size;
    const char* content;
  } expected[] = {{"bin", -1, nullptr},         {"bin/data", -1, nullptr},   {"bin/data/a.txt", 0, ""},
                  {"bin/quillon.dll", 7, "runtime"}, {"empty", -1, nullptr}, {"zantho.exe", 5000, nullptr},
                  {"zanthoui.exe", 2, "ui"}};
  const rapidjson::Value& files = installed["files"];
  ASSERT_EQ(files.Size(), std::size(expected));
  for (unsigned i = 0; i < files.Size(); ++i) {
    // Each entry is an array holding the path at [0], the size at [1] and the CRC-32 at [3]; index
    // 2 is not checked here.
    EXPECT_STREQ(files[i][0].GetString(), expected[i].path);
    EXPECT_EQ(files[i][1].GetInt64(), expected[i].size);
    if (expected[i].content != nullptr) {
      // zlib's crc32 started from 0 over the expected content, which must match the value
      // published for that path.
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(expected[i].content),
                              static_cast<uInt>(std::strlen(expected[i].content)));
      EXPECT_EQ(files[i][3].GetInt64(), static_cast<int64_t>(crc)) << expected[i].path;
    }
  }

  const rapidjson::Document index = parse(read_file(out_ / "api" / "clients.json"));
  EXPECT_STREQ(index["cdndomain"].GetString(), "cdn:8");
  EXPECT_EQ(index["metains"].GetString(), result.metains);
  EXPECT_EQ(index["metaman"].GetString(), result.metaman);
}

TEST_F(PublisherTest, SamePublishingGivesTheSameBytes) {
  PublishResult first;
  PublishResult second;
  // An empty layout puts everything into client.zip, and an empty CDN name leaves cdndomain out of
  // the index, as checked below.
  ASSERT_EQ(publish_tree({image_, out_, {}, ""}, &first), 0);
  const std::string zip = read_file(out_ / "client.zip");
  // Publishing the same image into another directory must give byte-identical zips and the same
  // two checksums.
  ASSERT_EQ(publish_tree({image_, scratch_ / "again", {}, ""}, &second), 0);
  EXPECT_EQ(read_file(scratch_ / "again" / "client.zip"), zip);
  EXPECT_EQ(first.metains, second.metains);
  EXPECT_EQ(first.metaman, second.metaman);
  EXPECT_FALSE(parse(read_file(out_ / "api" / "clients.json")).HasMember("cdndomain"));
}

TEST_F(PublisherTest, RefusesALayoutThatDoesNotCoverTheImageOnce) {
  const struct {
    const char* name;
    std::vector<PackageLayout> packages;
  } cases[] = {
      {"file in no package", {{"a.zip", {"bin", "zantho.exe"}}}},
      {"file in two packages", {{"a.zip", {"*"}}, {"b.zip", {"bin", "bin/quillon.dll", "zantho.exe"}}, {"c.zip", {"zantho.exe"}}}},
      {"path not in the image", {{"a.zip", {"*", "nothere"}}}},
      {"package without files", {{"a.zip", {"*"}}, {"b.zip", {"empty"}}}},
      {"name with a directory", {{"sub/a.zip", {"*"}}}},
      {"name without a dot", {{"azip", {"*"}}}},
  };
  // Each bad layout must make publish_tree return 1 without a result pointer; the last call gives
  // an image directory that does not exist.
  for (const auto& c : cases) {
    EXPECT_EQ(publish_tree({image_, out_, c.packages, ""}, nullptr), 1) << c.name;
  }
  EXPECT_EQ(publish_tree({scratch_ / "none", out_, {}, ""}, nullptr), 1);
}

TEST_F(PublisherTest, CommandLineNamesTheChecksums) {
  const fs::path program = build_dir() / "tools" / "zantho_publish";
  const fs::path printed = scratch_ / "printed.txt";
  const std::string command = program.string() + " --image " + image_.string() + " --out " + out_.string() +
                              " --package core.zip=zantho.exe,zanthoui.exe --package rest.zip=* > " +
                              printed.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = read_file(printed);
  // Two lines, "metains <hex>" and "metaman <hex>", with 32 characters each: 18 + 64 = 82 bytes.
  ASSERT_EQ(text.size(), std::string("metains \nmetaman \n").size() + 64) << text;
  // 8 is the length of "metaman ".
  const std::string metaman = text.substr(text.find("metaman ") + 8, 32);
  EXPECT_TRUE(fs::exists(out_ / "core.zip"));
  EXPECT_TRUE(fs::exists(out_ / "rest.zip"));
  EXPECT_TRUE(fs::exists(out_ / (std::string(kManifestJsonName) + "." + metaman)));
  // Without --out the command must fail; its complaint on stderr is discarded.
  EXPECT_NE(std::system((program.string() + " --image " + image_.string() + " 2>/dev/null").c_str()), 0);
}

}  // namespace
