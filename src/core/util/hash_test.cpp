/*
 * Checks the hashing helpers against known digests and against each other, with real files in a
 * temporary folder. The one-shot digest of a text is compared with its expected hex first and then
 * serves as the reference for the streamed and file forms. Larger generated files cover reading in
 * several chunks, where the one-shot digest is again the reference. The remaining tests pin down
 * error kinds, exact messages for bad hex text, and how lists of files are named.
 */
#include "core/util/hash.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

using testing::TempDir;

// 56 bytes, or 448 bits. SHA-1 padding adds at least 9 bytes (a marker and a 64-bit length), and
// 56 + 9 = 65 no longer fits one 64-byte block, so this short text forces a second block.
const std::string kAbc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for SHA-512: 112 bytes plus at least 17 of padding make 129, one more than its
// 128-byte block.
const std::string kAbc896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
    "rstu";

// One expected result; the hex is lowercase, as digest_hex is expected to write it.
struct Vector {
  HashKind kind;
  std::string input;
  std::string hex;
};

// Built on the first call and shared by the tests. The order matters: the test of file sizes picks
// entry 3 by its index, so new entries belong at the end.
const std::vector<Vector>& known_vectors() {
  static const std::vector<Vector> v = {
      {HashKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashKind::Sha1, kAbc448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {HashKind::Sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a"
       "81a538327af927da3e"},
      {HashKind::Sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
      {HashKind::Sha512, kAbc896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26"
       "545e96e55b874be909"},
  };
  return v;
}

TEST(HashTest, KnownVectorsOneShotStreamedAndFromFiles) {
  TempDir dir;
  for (const auto& v : known_vectors()) {
    SCOPED_TRACE(v.hex);
    const Digest one_shot = digest_of_bytes(v.kind, v.input);
    EXPECT_EQ(digest_hex(one_shot), v.hex);
    // Ties the length of the digest object to the size declared for its kind, which a comparison
    // of hex alone would not check.
    EXPECT_EQ(one_shot.bytes().size(), digest_size(v.kind));
    if (v.kind == HashKind::Sha1) {
      EXPECT_EQ(sha1_hex(v.input), v.hex);
    }

    // One byte at a time, and in odd chunks that straddle the block size.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{65}, std::size_t{127}}) {
      // Finishing takes the hasher by move, so each chunk size needs a new one.
      Hasher hasher(v.kind);
      hasher_update(hasher, "");
      // substr shortens the last piece by itself: 112 bytes in chunks of 65 go in as 65 and 47,
      // and a 56-byte text in chunks of 127 goes in whole.
      for (std::size_t i = 0; i < v.input.size(); i += chunk)
        hasher_update(hasher, std::string_view(v.input).substr(i, chunk));
      EXPECT_EQ(hasher_finish(std::move(hasher)), one_shot) << "chunk " << chunk;
    }

    const auto file = hash_file(dir.write("v", v.input), v.kind);
    // An assertion that stops the test, since the lines below dereference the result.
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->digest, one_shot);
    EXPECT_EQ(file->size, v.input.size());
  }
}

TEST(HashTest, Sha256OfBytes) {
  std::array<std::uint8_t, 32> expected{};
  // Stops here if the text doesn't parse; otherwise the comparison would run against an array that
  // was never properly filled.
  ASSERT_TRUE(parse_hex_digest("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", expected));
  EXPECT_EQ(sha256_of_bytes("abc"), expected);
}

TEST(HashTest, FilesAroundTheReadChunkSizeMatchTheOneShotDigest) {
  TempDir dir;
  // One byte below, exactly at and one byte above 262,144, then 786,449 bytes, which is three such
  // chunks and a short rest of 17.
  for (std::size_t size : {std::size_t{262'143}, std::size_t{262'144}, std::size_t{262'145}, std::size_t{3 * 262'144 + 17}}) {
    std::string content(size, '\0');
    // i * 131 alone repeats every 256 bytes, which would make all chunks of 262,144 bytes equal.
    // The slow i / 977 term shifts the pattern, so a chunk that is skipped, repeated or swapped
    // changes the digest.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    const auto path = dir.write("f" + std::to_string(size), content);
    for (HashKind kind : {HashKind::Sha1, HashKind::Sha512}) {
      const auto file = hash_file(path, kind);
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(file->digest, digest_of_bytes(kind, content)) << size;
      EXPECT_EQ(file->size, size);
    }
    // Both digests in one pass give what each alone gives.
    const auto both = hash_file_hex(path);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->sha1, digest_hex(digest_of_bytes(HashKind::Sha1, content)));
    EXPECT_EQ(both->sha512, digest_hex(digest_of_bytes(HashKind::Sha512, content)));
  }
  const auto empty = hash_file_hex(dir.write("empty", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Entry 3 is the first SHA-512 vector in known_vectors().
  EXPECT_EQ(empty->sha512, known_vectors()[3].hex);
}

TEST(HashTest, HashFileFailuresAreIoWithThePath) {
  TempDir dir;
  const std::filesystem::path missing = dir / "missing";
  const std::filesystem::path folder = dir.path();
  // The explicit length keeps the NUL and the b; built from the bare literal, the name would end
  // after the a.
  const std::filesystem::path with_nul = std::string("a\0b", 3);
  // A name that doesn't exist, a folder, and a name no system call could take whole: each must
  // give the same kind of error.
  for (const auto& path : {missing, folder, with_nul}) {
    const auto r = hash_file(path, HashKind::Sha1);
    ASSERT_FALSE(r.has_value());
    // get gives a null pointer when the error is of another kind, so the next line checks it
    // before the path is read.
    const auto* io = r.error().get<IoError>();
    ASSERT_NE(io, nullptr) << r.error().to_string();
    EXPECT_EQ(io->path, path);
  }
  EXPECT_EQ(hash_file(with_nul, HashKind::Sha1).error().get<IoError>()->source.text,
            "file name contained an unexpected NUL byte");

  // The two-digest form reads regular files only: a FIFO fails at once.
  const std::filesystem::path fifo = dir / "pipe.jar";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {missing, folder, with_nul, fifo}) {
    const auto r = hash_file_hex(path);
    ASSERT_FALSE(r.has_value());
    const auto* io = r.error().get<IoError>();
    ASSERT_NE(io, nullptr) << r.error().to_string();
    EXPECT_EQ(io->path, path);
  }
}

TEST(HashTest, ParseHexDigestAcceptsEitherCaseAndWhiteSpace) {
  const std::string lower = "a9993e364706816aba3e25717850c26c9cd0d89d";
  std::array<std::uint8_t, 20> expected{};
  ASSERT_TRUE(parse_hex_digest(lower, expected).has_value());
  // The first and last bytes fix the order: the leading pair of digits lands in byte 0, the final
  // pair in byte 19. The array then serves as the reference for the other spellings.
  EXPECT_EQ(expected[0], 0xA9);
  EXPECT_EQ(expected[19], 0x9D);

  // Upper case, mixed case, ASCII white space around the digits, and Unicode white space (no-break
  // space, ideographic space, paragraph separator), which takes several bytes per character.
  for (const std::string& text : {std::string("A9993E364706816ABA3E25717850C26C9CD0D89D"),
                                 std::string("a9993E364706816aBA3e25717850c26c9cd0D89d"),
                                 " \t\n" + lower + "\r\n ",
                                 "\u00a0\u3000" + lower + "\u2029"}) {
    // New and zeroed for each text, so a parse that writes nothing can't pass on the bytes of the
    // one before.
    std::array<std::uint8_t, 20> out{};
    ASSERT_TRUE(parse_hex_digest(text, out).has_value()) << text;
    EXPECT_EQ(out, expected) << text;
  }
  const auto digest = sha1_from_hex(lower);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest_hex(*digest), lower);  // lowercase out
  EXPECT_EQ(digest_hex(*sha1_from_hex("A9993E364706816ABA3E25717850C26C9CD0D89D")), lower);
}

TEST(HashTest, ParseHexDigestFailures) {
  const std::string d40 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  // n is the size in bytes of the output buffer, and so the digest length the text has to match.
  struct Case {
    std::string text;
    std::size_t n;
    std::string message;
  };
  // The messages quote the text as given, but positions count from the first character after
  // trimming: with two leading spaces the g is still at position 5. The 39 digits are reported as
  // an odd number rather than a wrong length. The cases with a bad first character keep the text
  // at 40 bytes, so that the character and not the length is what gets reported; é takes two bytes
  // and therefore replaces two digits.
  const std::vector<Case> cases = {
      {d40.substr(0, 39), 20, "Invalid hash \"" + d40.substr(0, 39) + "\" (Odd number of digits)."},
      {d40 + "00", 20, "Invalid hash \"" + d40 + "00\" (Invalid string length)."},
      {"a9993g364706816aba3e25717850c26c9cd0d89d", 20,
       "Invalid hash \"a9993g364706816aba3e25717850c26c9cd0d89d\" (Invalid character 'g' at position 5)."},
      {"  a9993g364706816aba3e25717850c26c9cd0d89d ", 20,
       "Invalid hash \"  a9993g364706816aba3e25717850c26c9cd0d89d \" (Invalid character 'g' at position 5)."},
      {std::string(128, 'a'), 20, "Invalid hash \"" + std::string(128, 'a') + "\" (Invalid string length)."},
      {"'" + d40.substr(1), 20, "Invalid hash \"'" + d40.substr(1) + "\" (Invalid character '\\'' at position 0)."},
      {"\x01" + d40.substr(1), 20,
       "Invalid hash \"\x01" + d40.substr(1) + "\" (Invalid character '\\u{1}' at position 0)."},
      // A non-ASCII character shows only its first byte, as U+0080..U+00FF.
      {"\u00e9" + d40.substr(2), 20,
       "Invalid hash \"\u00e9" + d40.substr(2) + "\" (Invalid character '\u00c3' at position 0)."},
      {"", 20, "Invalid hash \"\" (Invalid string length)."},
  };
  for (const auto& c : cases) {
    // The parser learns the expected length from this buffer alone.
    std::vector<std::uint8_t> out(c.n);
    const auto r = parse_hex_digest(c.text, out);
    ASSERT_FALSE(r.has_value()) << c.text;
    const auto* e = r.error().get<InvalidInputError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, c.message);
  }
  // 128 digits are a well-formed SHA-512 digest but too long for SHA-1; the lines below show the
  // same length accepted with a 64-byte buffer.
  EXPECT_FALSE(sha1_from_hex(std::string(128, 'a')).has_value());
  std::array<std::uint8_t, 64> sha512{};
  EXPECT_TRUE(parse_hex_digest(std::string(128, 'F'), sha512).has_value());
}

TEST(HashTest, FileNameSha1List) {
  TempDir dir;
  const auto a = dir.write("mods/a.jar", "abc");
  // The link has a name of its own, which tells apart listing the path as given from listing the
  // target.
  std::filesystem::create_symlink(a, dir / "link");
  const auto ok = file_name_sha1_list(std::vector<std::filesystem::path>{a, dir / "link"});
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0], (std::pair<std::string, std::string>{"a.jar", "a9993e364706816aba3e25717850c26c9cd0d89d"}));
  // The entry goes by the name of the link, not by a.jar.
  EXPECT_EQ((*ok)[1].first, "link");

  const auto empty = file_name_sha1_list({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // The first file is readable, yet one missing file fails the whole list, and the error names
  // that file.
  const auto missing = file_name_sha1_list(std::vector<std::filesystem::path>{a, dir / "nope.jar"});
  ASSERT_FALSE(missing.has_value());
  ASSERT_NE(missing.error().get<IoError>(), nullptr);
  EXPECT_EQ(missing.error().get<IoError>()->path, dir / "nope.jar");
}

}  // namespace
}  // namespace varu::core

namespace varu::core {
namespace {

TEST(Sha256File, MatchesTheDigestOfTheBytesAcrossChunks) {
  TempDir dir;
  // Two chunks of 262,144 bytes and 7 more, so the last read is a short one.
  std::string big(262'144 * 2 + 7, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  const auto sum = sha256_of_bytes(big);
  // The expected hex is built here by hand, high half of each byte first: 0xBA gives b, then a.
  // That keeps the check independent of the library's own hex writer.
  std::string want;
  for (auto b : sum) {
    want.push_back("0123456789abcdef"[b >> 4]);
    want.push_back("0123456789abcdef"[b & 0x0F]);
  }
  EXPECT_EQ(sha256_file_hex(dir.write("big", big)), want);
  EXPECT_EQ(sha256_file_hex(dir.write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto missing = sha256_file_hex(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<IoError>());
}

}  // namespace
}  // namespace varu::core
