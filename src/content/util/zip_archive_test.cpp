#include "content/util/zip_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(ZipWriter, StreamsFilesInPiecesAndReadsBackWhatItWrote) {
  TempDir dir;
  const std::string big(600'000, 'b');  // three pieces
  const fs::path source = dir.write("in/big.bin", big);
  std::vector<std::uint64_t> pieces;
  auto zip = ZipWriter::create(dir / "out.zip");
  ASSERT_TRUE(zip);
  const std::string index = "{}";
  ASSERT_TRUE(zip->add_bytes("first.json", index));
  ASSERT_TRUE(zip->add_file("data/big.bin", source, {.on_piece = [&](std::uint64_t n) { pieces.push_back(n); }}));
  ASSERT_TRUE(zip->close());
  EXPECT_EQ(pieces, (std::vector<std::uint64_t>{262'144, 262'144, 75'712}));

  auto archive = open_archive(dir / "out.zip");
  ASSERT_TRUE(archive);
  EXPECT_EQ(zip_get_num_entries(archive->zip(), 0), 2);
  EXPECT_STREQ(zip_get_name(archive->zip(), 0, 0), "first.json");
  EXPECT_EQ(meta_icon_bytes(*archive, "data/big.bin", big.size()), big);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(archive->zip(), 1, 0, &st), 0);
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
}

// A stop asked for after the first piece, and a source gone before the
// archive is written: each names its cause and leaves nothing behind.
TEST(ZipWriter, AStoppedOrMissingSourceWritesNothing) {
  TempDir dir;
  const fs::path source = dir.write("in/big.bin", std::string(600'000, 'b'));
  fs::create_directories(dir / "out");
  {
    int pieces = 0;
    auto zip = ZipWriter::create(dir / "out/a.zip");
    ASSERT_TRUE(zip);
    ASSERT_TRUE(zip->add_file("big.bin", source,
                              {.on_piece = [&](std::uint64_t) { ++pieces; }, .cancelled = [&] { return pieces > 0; }}));
    const auto closed = zip->close();
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is<core::CancelledError>()) << closed.error().to_string();
    EXPECT_EQ(pieces, 1);
  }
  {
    auto zip = ZipWriter::create(dir / "out/b.zip");
    ASSERT_TRUE(zip);
    ASSERT_TRUE(zip->add_file("gone.bin", dir / "in/gone.bin"));
    const auto closed = zip->close();
    ASSERT_FALSE(closed);
    const auto* io = closed.error().get<core::IoError>();
    ASSERT_NE(io, nullptr) << closed.error().to_string();
    EXPECT_EQ(io->path, dir / "in/gone.bin");
  }
  EXPECT_TRUE(names_in(dir / "out").empty()) << names_in(dir / "out").size();
}

}  // namespace
}  // namespace varu::content
