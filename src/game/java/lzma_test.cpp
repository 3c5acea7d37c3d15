/*
 * Tests the unpacking against files that liblzma compresses on the spot. Fixture puts packed files
 * under "packed/" and destinations under "runtime/" in one temporary directory, and takes the hash
 * and size from the plain text, so a test reaches a given failure by spoiling one part of an
 * otherwise good entry. The memory test runs the unpacking in a forked child whose allocator hooks
 * count live heap bytes, and the peak comes back through a pipe. Those counters are global, but
 * the hooks are installed in the child alone, so the parent's tests aren't counted.
 */
#include "game/java/lzma.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <atomic>
#include <cstddef>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "core/util/hash.h"
#include "tests/support/temp_dir.h"

namespace varu::game::java {
namespace {

using testing::TempDir;

// Encodes in one call: with LZMA_FINISH the encoder reports LZMA_STREAM_END only if the whole
// result fits in the output. The extra 4096 bytes leave room for the header and for short input
// that doesn't shrink; a buffer that is too small gives LZMA_OK and fails the expectation.
std::string lzma_alone(std::string_view plain) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&s, &opt), LZMA_OK);
  std::string out(plain.size() + 4096, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
  s.avail_in = plain.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  // avail_out is the part left unwritten, so the difference is the compressed length.
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

// The mask drops the file type bits, so a regular file compares equal to plain 0755. A failed stat
// leaves the zeroed struct and gives 0, which matches no mode the tests expect.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

struct Fixture {
  TempDir dir;
  // Writes only the packed file. Nothing here creates the destination or its directory, so for a
  // fresh name the unpacking has to make both.
  UnpackEntry entry(const std::string& name, const std::string& plain, bool executable = false) {
    UnpackEntry e;
    e.compressed = dir.write("packed/" + name + ".lzma", lzma_alone(plain));
    e.dest = dir / "runtime" / name;
    e.sha1 = core::sha1_hex(plain);
    e.size = plain.size();
    e.executable = executable;
    return e;
  }
};

TEST(UnpackLzma, PlacesVerifiedFilesWithTheirModes) {
  Fixture f;
  std::string java(50'000, 'j'), lib = "library bytes";
  auto a = f.entry("bin/java", java, true);
  auto b = f.entry("lib/libjli.so", lib);
  // The cast to unsigned char is needed because toupper is undefined for negative char values;
  // digits pass through unchanged.
  for (char& c : b.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // upper case matches
  // A destination that was executable before ends 0644 when it shouldn't be.
  f.dir.write("runtime/lib/libjli.so", "old");
  ::chmod((f.dir / "runtime/lib/libjli.so").c_str(), 0755);
  std::vector<UnpackEntry> entries{a, b};
  auto r = unpack_lzma_files(entries);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(TempDir::read(a.dest), java);
  EXPECT_EQ(TempDir::read(b.dest), lib);
  EXPECT_EQ(mode_of(a.dest), 0755u);
  EXPECT_EQ(mode_of(b.dest), 0644u);
  // "libjli.so" unpacks through "libjli.varu-part" and "java" through "java.varu-part"; after
  // success both have been renamed away.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "runtime/lib/libjli.varu-part"));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "runtime/bin/java.varu-part"));
  EXPECT_TRUE(std::filesystem::exists(a.compressed));  // the caller decides about these
  EXPECT_TRUE(unpack_lzma_files({}).has_value());
}

// Only the last dot counts, so "a.tar.gz" keeps its ".tar", and the leading dot of ".hidden" isn't
// taken as the start of an extension.
TEST(UnpackLzma, TempNames) {
  struct Case {
    std::string dest, temp;
  } cases[] = {{"bin/libjvm.so", "bin/libjvm.varu-part"},
               {"bin/java", "bin/java.varu-part"},
               {"conf/.hidden", "conf/.hidden.varu-part"},
               {"a.tar.gz", "a.tar.varu-part"}};
  for (const auto& c : cases) EXPECT_EQ(unpack_temp_path(c.dest), std::filesystem::path(c.temp)) << c.dest;
}

TEST(UnpackLzma, FailuresStopAtTheFirstEntryAndLeaveDestinationsAlone) {
  Fixture f;
  std::string plain = "the plain content";
  // Goes second in every call below; its destination staying absent shows that nothing after a
  // failed entry is unpacked.
  auto good = f.entry("after", "later file");

  auto too_long = f.entry("long", plain);
  // The text has 17 bytes and the entry now states 16, so the decoded data runs one byte past its
  // stated size while the hash is still right.
  too_long.size = plain.size() - 1;
  f.dir.write("runtime/long", "kept");

  auto wrong_sha = f.entry("sha", plain);
  wrong_sha.sha1 = core::sha1_hex("other");

  auto broken = f.entry("broken", plain);
  // Overwrites the valid packed file but keeps the right hash and size, so the decoder itself has
  // to reject the data.
  f.dir.write("packed/broken.lzma", "not lzma at all, not at all");

  auto missing = f.entry("missing", plain);
  std::filesystem::remove(missing.compressed);

  // Lambdas without captures convert to plain function pointers, which lets the table hold one
  // error check per entry.
  struct Case {
    UnpackEntry first;
    bool (*kind)(const core::CoreError&);
  } cases[] = {
      {too_long, [](const core::CoreError& e) { return e.is<core::SizeMismatchError>(); }},
      {wrong_sha, [](const core::CoreError& e) { return e.is<core::HashMismatchError>(); }},
      {broken, [](const core::CoreError& e) { return e.is<core::InvalidDataError>(); }},
      {missing, [](const core::CoreError& e) { return e.is<core::IoError>(); }},
  };
  for (const auto& c : cases) {
    std::vector<UnpackEntry> entries{c.first, good};
    auto r = unpack_lzma_files(entries);
    ASSERT_FALSE(r.has_value()) << c.first.dest;
    EXPECT_TRUE(c.kind(r.error())) << r.error().to_string();
    EXPECT_FALSE(std::filesystem::exists(good.dest)) << c.first.dest;
  }
  EXPECT_EQ(TempDir::read(f.dir / "runtime/long"), "kept");
  // The span points into a temporary vector, which lives until the end of this full expression and
  // so outlasts the call.
  auto size_error = unpack_lzma_files(std::vector<UnpackEntry>{too_long});
  const auto* e = size_error.error().get<core::SizeMismatchError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->expected, plain.size() - 1);
  EXPECT_EQ(e->actual, plain.size());
  auto sha_error = unpack_lzma_files(std::vector<UnpackEntry>{wrong_sha});
  EXPECT_EQ(sha_error.error().get<core::HashMismatchError>()->actual, core::sha1_hex(plain));
}

// The sanitizers' allocator hooks, where the build has them: every heap
// allocation and free of the process, with its size.
extern "C" {
// Weak declarations let the test link without a sanitizer: the addresses are then null, and
// heap_hooks_available must be asked before either function is called.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

// Atomic because the hooks run on whichever thread allocates. Signed because the child may free
// blocks allocated before the counters were reset, which subtracts bytes that were never added.
std::atomic<long long> heap_live{0}, heap_peak{0};

// Runs inside the allocator, so it must not allocate. A failed exchange reloads `peak`, and the
// loop ends once this thread has stored its value or another has stored one at least as high.
void note_malloc(const volatile void*, std::size_t size) {
  const long long live = heap_live += static_cast<long long>(size);
  long long peak = heap_peak.load();
  while (live > peak && !heap_peak.compare_exchange_weak(peak, live)) {
  }
}

void note_free(const volatile void* p) {
  if (p) heap_live -= static_cast<long long>(__sanitizer_get_allocated_size(p));
}

bool heap_hooks_available() { return __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size; }

// The most heap, in KiB, that running `work` in a child process held at once
// beyond what it held before: counted allocation by allocation, so nothing
// else the machine does changes it.
long peak_heap_kib(const std::function<void()>& work) {
  auto pipe = base::make_pipe();
  if (!pipe) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    pipe->read.reset();
    heap_live = 0;
    heap_peak = 0;
    // If the hooks can't be installed the child leaves without writing, and the parent's read
    // finds the end of the pipe.
    if (__sanitizer_install_malloc_and_free_hooks(note_malloc, note_free) == 0) ::_exit(1);
    work();
    long growth = static_cast<long>(heap_peak.load() / 1024);
    (void)!::write(pipe->write.get(), &growth, sizeof growth);
    ::_exit(0);
  }
  // The parent must close its own write end first; otherwise a child that exits without writing
  // would leave the read below waiting forever.
  pipe->write.reset();
  long growth = -1;
  // Anything but a whole value becomes -1, which the callers' ASSERT_GE(growth, 0) turns into a
  // failure.
  if (::read(pipe->read.get(), &growth, sizeof growth) != sizeof growth) growth = -1;
  pipe->read.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return growth;
}

// The stated size and the decoded length both come from outside: neither
// may decide how much memory the check takes before the lengths disagree.
TEST(UnpackLzma, SizesFromOutsideDontDecideTheMemory) {
  if (!heap_hooks_available()) GTEST_SKIP() << "the heap is counted through a sanitizer's allocator hooks";
  Fixture f;
  auto claims_more = f.entry("claims-more", "abc");
  // States 3 GiB for 3 real bytes: a buffer reserved from the stated size would go far beyond the
  // 256 MiB allowed below.
  claims_more.size = 3ull << 30;
  long growth = peak_heap_kib([&] {
    auto r = unpack_lzma_files(std::vector<UnpackEntry>{claims_more});
    const auto* e = r ? nullptr : r.error().get<core::SizeMismatchError>();
    // A failed expectation in the child wouldn't reach the parent's test result, so a wrong
    // outcome exits before the peak is written and shows up as -1.
    if (!e || e->actual != 3) ::_exit(1);
  });
  ASSERT_GE(growth, 0);
  EXPECT_LT(growth, 256 * 1024) << "KiB";

  // Decoding past the stated size still counts the real length.
  // The payload is well above what the bound allows, so buffering the output
  // would show.
  std::string zeros(32u << 20, '\0');
  auto claims_less = f.entry("claims-less", zeros);
  claims_less.size = 16;
  growth = peak_heap_kib([&] {
    auto r = unpack_lzma_files(std::vector<UnpackEntry>{claims_less});
    const auto* e = r ? nullptr : r.error().get<core::SizeMismatchError>();
    if (!e || e->actual != zeros.size() || e->expected != 16) ::_exit(1);
  });
  ASSERT_GE(growth, 0);
  // 12 MiB against 32 MiB of decoded zeros: holding the whole output would break the bound, while
  // decoding in pieces stays under it.
  EXPECT_LT(growth, 12 * 1024) << "KiB";
}

// The 13-byte header states the dictionary size, and the decoder allocates
// that much: a header asking for more than any runtime file needs is refused
// before the memory is taken.
TEST(UnpackLzma, DictionaryBeyondTheMemoryLimitIsRefused) {
  // Builds a header with no data after it. The dictionary size is little-endian in bytes 1 to 4,
  // so 1 << 20 is stored as 00 00 10 00; bytes 5 to 12 hold the length.
  auto header = [](std::uint32_t dict) {
    std::string h(13, '\0');
    h[0] = 0x5d;  // lc=3 lp=0 pb=2
    for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<char>((dict >> (8 * i)) & 0xff);
    for (int i = 0; i < 8; ++i) h[5 + i] = static_cast<char>(0xff);  // size unknown
    return h;
  };
  struct Case {
    std::uint32_t dict;
    bool refused_for_memory;
  } cases[] = {{1u << 20, false}, {64u << 20, false}, {256u << 20, false}, {1u << 30, true}, {0xffffffffu, true}};
  Fixture f;
  for (const auto& c : cases) {
    UnpackEntry e;
    e.compressed = f.dir.write("packed/header.lzma", header(c.dict));
    e.dest = f.dir / "runtime" / "header";
    e.sha1 = core::sha1_hex("");
    e.size = 0;
    auto r = unpack_lzma_files(std::vector<UnpackEntry>{e});
    ASSERT_FALSE(r) << c.dict;
    const auto* bad = r.error().get<core::InvalidDataError>();
    ASSERT_NE(bad, nullptr) << r.error().to_string();
    // Every case fails with InvalidDataError, since no compressed data follows the header, so only
    // the reason tells a refusal for memory from a truncated stream. The limit lies somewhere from
    // 256 MiB, still accepted, to below 1 GiB.
    EXPECT_EQ(bad->reason == "memory usage limit reached", c.refused_for_memory) << c.dict << ": " << bad->reason;
  }
}

}  // namespace
}  // namespace varu::game::java
