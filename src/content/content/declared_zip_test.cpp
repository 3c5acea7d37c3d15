/*
 * Checks the ZIP parser against small archives' pieces built byte by byte, so each test controls
 * every field the parser reads. The builders write end records, central records and local headers
 * with zeros in the fields that play no part, and zlib supplies real deflate data. The tests then
 * follow the reading order from end record to directory to entry, with cuts, ZIP64 markers and
 * output limits at their exact boundaries.
 */
#include "content/content/declared_zip.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

namespace varu::content {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Eight zero bytes fill the fields the parser skips, which puts the size at byte 12 and the offset
// at 16. The fixed part is 22 bytes long.
std::string end_record(std::uint32_t size, std::uint32_t offset, const std::string& comment = "") {
  std::string out;
  put32(out, 0x06054b50);
  out += std::string(8, '\0');
  put32(out, size);
  put32(out, offset);
  put16(out, static_cast<std::uint32_t>(comment.size()));
  return out + comment;
}

// The zero runs place the method at byte 10, the compressed size at 20, the three lengths at 28,
// 30 and 32, and the offset at 42. Extra field and comment are filled with one letter, since only
// their lengths matter.
std::string central(const std::string& name, std::uint32_t size, std::uint32_t offset, std::uint16_t method = 8,
                    std::uint16_t extra = 0, std::uint16_t comment = 0) {
  std::string out;
  put32(out, 0x02014b50);
  out += std::string(6, '\0');
  put16(out, method);
  out += std::string(8, '\0');
  put32(out, size);
  put32(out, 0);
  put16(out, static_cast<std::uint32_t>(name.size()));
  put16(out, extra);
  put16(out, comment);
  out += std::string(8, '\0');
  put32(out, offset);
  return out + name + std::string(extra + comment, 'e');
}

// The 22 zeros cover the method and sizes too: the reader takes those from the CentralEntry and
// only the name and extra lengths from here.
std::string local(const std::string& name, const std::string& data, std::uint16_t extra = 0) {
  std::string out;
  put32(out, 0x04034b50);
  out += std::string(22, '\0');
  put16(out, static_cast<std::uint32_t>(name.size()));
  put16(out, extra);
  return out + name + std::string(extra, 'x') + data;
}

// deflateBound gives room for the worst case, so a single Z_FINISH call completes the stream; the
// string is then cut to what was written.
std::string deflated(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(DeclaredZip, EndRecord) {
  EXPECT_EQ(declared_find_end(end_record(10, 20)), (CentralDirectory{10, 20}));
  EXPECT_EQ(declared_find_end("junk" + end_record(10, 20)), (CentralDirectory{10, 20}));
  // A comment holding the signature: the last one wins.
  const std::string fake = end_record(1, 2);
  EXPECT_EQ(declared_find_end(end_record(10, 20, fake)), (CentralDirectory{1, 2}));
  EXPECT_EQ(declared_find_end(end_record(10, 20).substr(0, 21)), std::nullopt);
  EXPECT_EQ(declared_find_end(std::string(100, 'x')), std::nullopt);
  EXPECT_EQ(declared_find_end(end_record(0xFFFFFFFF, 0)), std::nullopt);
  EXPECT_EQ(declared_find_end(end_record(0, 0xFFFFFFFF)), std::nullopt);
}

TEST(DeclaredZip, CentralDirectory) {
  // The first record has 3 extra and 2 comment bytes, so the second starts at 46 + 6 + 5 = 57 and
  // is found only if both lengths are skipped.
  const std::string two = central("a.json", 5, 0, 0, 3, 2) + central("b/c.jar", 7, 100);
  auto entries = declared_read_entries(two);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0], (CentralEntry{"a.json", 5, 0, 0, 6}));
  EXPECT_EQ((*entries)[1], (CentralEntry{"b/c.jar", 7, 100, 8, 7}));
  // Something else after the records ends the walk; an empty directory is no error.
  EXPECT_EQ(declared_read_entries(two + end_record(1, 1))->size(), 2u);
  EXPECT_TRUE(declared_read_entries("")->empty());
  EXPECT_EQ(declared_read_entries(central("\xff\xfe", 1, 1))->at(0).name, "\xef\xbf\xbd\xef\xbf\xbd");
  // A record cut in its fixed part or its name, and ZIP64 markers, read as nothing.
  const std::string one = central("name.txt", 1, 1);
  // The record is 46 + 8 = 54 bytes long: 40 bytes cut the fixed part, 50 leave half of the name.
  EXPECT_EQ(declared_read_entries(one.substr(0, 40)), std::nullopt);
  EXPECT_EQ(declared_read_entries(one.substr(0, 50)), std::nullopt);
  EXPECT_EQ(declared_read_entries(central("x", 0xFFFFFFFF, 0)), std::nullopt);
  EXPECT_EQ(declared_read_entries(central("x", 0, 0xFFFFFFFF)), std::nullopt);
}

TEST(DeclaredZip, EntryData) {
  // 1,003 bytes in all, which is why the limits 1003 and 1002 below lie on either side of the
  // boundary.
  const std::string text = std::string(1000, 'a') + "end";
  const std::string packed = deflated(text);
  const CentralEntry stored{"f", static_cast<std::uint32_t>(text.size()), 0, 0, 1};
  const CentralEntry deflate{"f", static_cast<std::uint32_t>(packed.size()), 0, 8, 1};
  const std::string stored_bytes = local("f", text, 40);
  const std::string deflated_bytes = local("f", packed);
  struct Case {
    const char* name;
    std::string bytes;
    CentralEntry entry;
    std::uint64_t limit;
    EntryRead want;
  };
  // The two shortfalls show the fetch growing in steps. With 20 bytes the lengths can't be read
  // yet, so only the 30-byte header is asked for; with 100 bytes they can, and the answer is the
  // whole 1,074.
  const std::vector<Case> cases = {
      {"stored", stored_bytes, stored, 1003, text},
      {"stored over the limit", stored_bytes, stored, 1002, std::monostate{}},
      {"deflated, exactly the limit", deflated_bytes, deflate, 1003, text},
      {"deflated over the limit", deflated_bytes, deflate, 1002, std::monostate{}},
      {"deflated but cut", deflated_bytes.substr(0, deflated_bytes.size() - 2),
       CentralEntry{"f", static_cast<std::uint32_t>(packed.size() - 2), 0, 8, 1}, 5000, std::monostate{}},
      {"not deflate data", local("f", "garbage!"), CentralEntry{"f", 8, 0, 8, 1}, 5000, std::monostate{}},
      {"another method", local("f", text), CentralEntry{"f", 1003, 0, 12, 1}, 5000, std::monostate{}},
      {"no local header", std::string(40, 'x'), stored, 5000, std::monostate{}},
      {"too short for a signature", "PK", stored, 5000, std::monostate{}},
      {"a cut local header", stored_bytes.substr(0, 20), stored, 5000, Shortfall{30}},
      {"a cut entry", stored_bytes.substr(0, 100), stored, 5000, Shortfall{30 + 1 + 40 + 1003}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(declared_remote_reader(c.bytes, c.entry, c.limit), c.want);
  }
}

}  // namespace
}  // namespace varu::content
