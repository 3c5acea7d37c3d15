#include "content/util/zip_archive.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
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

struct RawEntry {
  std::string name;
  zip_uint16_t method = 0;
  zip_uint64_t size = 0;
  zip_uint32_t crc = 0;
  std::string deflated;  // the entry's data as stored
  bool operator==(const RawEntry&) const = default;
};

// Every entry as the archive stores it, its data not inflated.
std::vector<RawEntry> raw_entries(const fs::path& path) {
  auto archive = open_archive(path);
  EXPECT_TRUE(archive) << archive.error().to_string();
  if (!archive) return {};
  std::vector<RawEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive->zip(), 0); ++i) {
    const auto at = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    EXPECT_EQ(zip_stat_index(archive->zip(), at, 0, &st), 0);
    RawEntry e{st.name, st.comp_method, st.size, st.crc, {}};
    zip_file_t* file = zip_fopen_index(archive->zip(), at, ZIP_FL_COMPRESSED);
    EXPECT_NE(file, nullptr);
    char buffer[65536];
    for (zip_int64_t n; file && (n = zip_fread(file, buffer, sizeof buffer)) > 0;)
      e.deflated.append(buffer, static_cast<std::size_t>(n));
    if (file) zip_fclose(file);
    out.push_back(std::move(e));
  }
  return out;
}

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

bool readers_pass(const fs::path& path) {
  const std::string unzip = "unzip -tqq '" + path.string() + "' > /dev/null 2>&1";
  const std::string python =
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "sys.exit(z.testzip() is not None or any(i.compress_type != 8 for i in z.infolist()))' '" +
      path.string() + "'";
  return std::system(unzip.c_str()) == 0 && std::system(python.c_str()) == 0;
}

// Entries deflated ahead on other threads are stored exactly as libzip's
// own deflate at level 6 stores them: small and empty ones, text, noise,
// many more entries than there are cores, and one too big to be held in
// memory (which libzip deflates itself); the progress adds up to every
// byte read, reported from whichever threads read them.
TEST(ZipWriter, EntriesDeflatedAheadAreStoredAsLibzipDeflatesThem) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 40; ++i) {
    std::string bytes =
        i % 3 == 0 ? noise(300'000 + i * 977, i) : std::string(1000 * i, static_cast<char>('a' + i % 7));
    if (i % 3 == 1) bytes += "text " + std::to_string(i);
    files.emplace_back("f/" + std::to_string(i) + ".bin", std::move(bytes));
  }
  files.emplace_back("f/empty", "");
  std::string big = noise(1 << 20, 99);
  while (big.size() < (33u << 20)) big += big.substr(0, 1 << 20) + "x";
  files.emplace_back("f/big", big);
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : files) {
    dir.write("in/" + name, bytes);
    total += bytes.size();
  }
  const std::string index = R"({"formatVersion": 1})";

  // libzip's own: every entry from memory, deflated by libzip as it writes.
  {
    int error = 0;
    zip_t* z = zip_open((dir / "libzip.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    const auto add = [&](const std::string& name, const std::string& bytes) {
      const zip_int64_t i =
          zip_file_add(z, name.c_str(), zip_source_buffer(z, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8);
      ASSERT_GE(i, 0);
      ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 6), 0);
    };
    add("index.json", index);
    for (const auto& [name, bytes] : files) add(name, bytes);
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
  }

  std::atomic<std::uint64_t> read{0};
  auto zip = ZipWriter::create(dir / "ours.zip");
  ASSERT_TRUE(zip);
  ASSERT_TRUE(zip->add_bytes("index.json", index));
  for (const auto& [name, bytes] : files)
    ASSERT_TRUE(zip->add_file(name, dir / "in" / name, {.on_piece = [&](std::uint64_t n) { read += n; }}));
  const auto closed = zip->close();
  ASSERT_TRUE(closed) << closed.error().to_string();
  EXPECT_EQ(read.load(), total);

  const auto ours = raw_entries(dir / "ours.zip");
  const auto theirs = raw_entries(dir / "libzip.zip");
  ASSERT_EQ(ours.size(), files.size() + 1);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].method, ZIP_CM_DEFLATE) << ours[i].name;
    EXPECT_TRUE(ours[i] == theirs[i]) << ours[i].name << ": " << ours[i].deflated.size() << " stored bytes against "
                                      << theirs[i].deflated.size();
  }
  auto archive = open_archive(dir / "ours.zip");
  ASSERT_TRUE(archive);
  EXPECT_EQ(meta_icon_bytes(*archive, "f/3.bin", files[3].second.size()), files[3].second);
  EXPECT_EQ(meta_icon_bytes(*archive, "f/big", big.size()), big);
  EXPECT_TRUE(readers_pass(dir / "ours.zip"));
}

// With many entries under way at once: a stop asked for part-way, a source
// that is gone and one that is no regular file, well after the first entry,
// each end the whole archive with its own cause and leave nothing behind,
// and no entry is still being read once `close` has returned.
TEST(ZipWriter, AFailureAmongEntriesDeflatedAheadWritesNothing) {
  TempDir dir;
  fs::create_directories(dir / "out");
  for (int i = 0; i < 30; ++i) dir.write("in/" + std::to_string(i), noise(200'000, i));
  fs::create_directories(dir / "in/folder");
  struct Case {
    std::string name;
    fs::path odd;  // put in place of entry 17
    bool cancel;
    fs::path cause;
  };
  const std::vector<Case> cases{
      {"stopped", {}, true, {}},
      {"gone", dir / "in/gone", false, dir / "in/gone"},
      {"folder", dir / "in/folder", false, dir / "in/folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> pieces{0};
    std::atomic<bool> closing{false};
    std::atomic<int> late{0};
    auto zip = ZipWriter::create(dir / "out" / (c.name + ".zip"));
    ASSERT_TRUE(zip);
    for (int i = 0; i < 30; ++i) {
      const fs::path source = i == 17 && !c.odd.empty() ? c.odd : dir / "in" / std::to_string(i);
      ASSERT_TRUE(zip->add_file(std::to_string(i), source,
                                {.on_piece = [&](std::uint64_t) { ++pieces; },
                                 .cancelled =
                                     [&] {
                                       if (closing) ++late;
                                       return c.cancel && pieces > 12;
                                     }}));
    }
    const auto closed = zip->close();
    closing = true;
    ASSERT_FALSE(closed);
    if (c.cancel) {
      EXPECT_TRUE(closed.error().is<core::CancelledError>()) << closed.error().to_string();
    } else {
      const auto* io = closed.error().get<core::IoError>();
      ASSERT_NE(io, nullptr) << closed.error().to_string();
      EXPECT_EQ(io->path, c.cause);
    }
    EXPECT_EQ(late.load(), 0);
  }
  EXPECT_TRUE(names_in(dir / "out").empty()) << names_in(dir / "out").size();
}

// An archive the system refuses, as root too: begun in a folder that is a
// file, or written where no file can be made (/proc, whose answer depends
// on the user). The error is `Io` on the archive with the system's error,
// so its kind can be told, and words for the step that failed, not the
// library's "Read error" of a look for an archive to open.
TEST(ZipWriter, AnArchiveTheSystemRefusesSaysTheStepAndTheSystemsError) {
  TempDir dir;
  const fs::path file = dir.write("a-file", "x");
  const auto begun = ZipWriter::create(file / "a.zip");
  ASSERT_FALSE(begun);
  const auto* io = begun.error().get<core::IoError>();
  ASSERT_NE(io, nullptr) << begun.error().to_string();
  EXPECT_EQ(io->path, file / "a.zip");
  EXPECT_EQ(io->source.code, std::errc::not_a_directory);
  EXPECT_EQ(io->source.text, "the archive couldn't be begun: " + io->source.code.message());

  const fs::path proc = fs::path("/proc") / ("varu-zip-" + std::to_string(::getpid()) + ".zip");
  auto zip = ZipWriter::create(proc);
  ASSERT_TRUE(zip) << zip.error().to_string();
  ASSERT_TRUE(zip->add_bytes("a", "bytes"));
  const auto closed = zip->close();
  ASSERT_FALSE(closed);
  io = closed.error().get<core::IoError>();
  ASSERT_NE(io, nullptr) << closed.error().to_string();
  EXPECT_EQ(io->path, proc);
  EXPECT_EQ(io->source.code.category(), std::generic_category());
  EXPECT_TRUE(io->source.code == std::errc::no_such_file_or_directory ||
              io->source.code == std::errc::permission_denied)
      << io->source.code.message();
  EXPECT_EQ(io->source.text,
            "the archive couldn't be written: Failure to create temporary file: " + io->source.code.message());
}

}  // namespace
}  // namespace varu::content
