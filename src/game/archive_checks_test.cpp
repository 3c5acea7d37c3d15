#include "game/archive_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

using testing::write_empty_zip;
using testing::write_zip;

TEST(ArchiveChecksTest, IsZipOrJar) {
  struct Case {
    std::string path;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a.zip", true},        {"dir/a.JAR", true},    {"a.Jar", true},       {"/x/forge-1.2.jar", true},
      {"a.jar/", true},       {"a.zip.txt", false},   {"a.txt", false},      {".jar", false},
      {"..", false},          {"dir/..", false},      {"", false},           {"/", false},
      {"jar", false},         {"a.", false},          {"a.jarx", false},     {"a..zip", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_zip_or_jar(c.path), c.expected) << c.path;
}

TEST(ArchiveChecksTest, ArchiveIntact) {
  varu::testing::TempDir dir;
  const std::string big(200'000, 'q');  // several 8 KiB reads

  const auto good = dir / "good.jar";
  write_zip(good, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"big.bin", big}, {"raw.txt", "raw", false}});
  EXPECT_TRUE(archive_intact(good));

  const auto empty = dir / "empty.zip";
  write_empty_zip(empty);
  EXPECT_FALSE(archive_intact(empty));

  for (bool deflate : {true, false}) {
    const auto bad = dir / (deflate ? "bad-deflate.jar" : "bad-store.jar");
    write_zip(bad, {{"a.bin", big, deflate}, {"b.txt", "fine"}});
    testing::damage_first_entry(bad);
    EXPECT_FALSE(archive_intact(bad)) << bad;
  }

  EXPECT_FALSE(archive_intact(dir.write("text.jar", "not a zip at all")));
  EXPECT_FALSE(archive_intact(dir / "missing.jar"));
  EXPECT_FALSE(archive_intact(dir.path()));
}

TEST(ArchiveChecksTest, ArchiveErrorNamesThePathAndTheReason) {
  const auto e = archive_error("/tmp/caf\xff.jar", "Not a zip archive");
  const auto* data = e.get<core::InvalidDataError>();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->what, "/tmp/caf\xef\xbf\xbd.jar");
  EXPECT_EQ(data->reason, "Not a zip archive");

  zip_error_t error;
  zip_error_init_with_code(&error, ZIP_ER_NOZIP);
  EXPECT_EQ(archive_error("a.zip", &error).get<core::InvalidDataError>()->reason, "Not a zip archive");
  zip_error_fini(&error);
}

}  // namespace
}  // namespace varu::game
