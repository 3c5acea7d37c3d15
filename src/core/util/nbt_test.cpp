/*
 * Tests the NBT codec with raw documents assembled byte by byte and with trees built in memory.
 * Bytes and gzip_of produce input without going through the codec's writer, so a mistake shared by
 * reader and writer can't hide. reason_of and message_of flatten a result into one string, with a
 * marker in angle brackets for success, which lets one table hold documents that must pass next to
 * those that must fail. The tests share no state and can run in any order.
 */
#include "core/util/nbt.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace varu::core {
namespace {

// Builds raw documents byte by byte.
struct Bytes {
  // The document so far; a chain of calls ends by taking it out.
  std::string s;
  Bytes& u8(std::uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // Appends the low `width` bytes of v, highest first: be(5, 2) shifts by 8, then by 0, and gives
  // 00 05. The width must be 8 at most, since a larger one would shift a 64-bit value by 64 or
  // more.
  Bytes& be(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The bit pattern is kept, so -1 becomes FF FF FF FF; the negative length case depends on this.
  Bytes& i32(std::int32_t v) { return be(static_cast<std::uint32_t>(v), 4); }
  // A two-byte length in bytes, then the text exactly as given. Nothing is converted to modified
  // UTF-8, so a test can store malformed text under a correct length. Text over 65,535 bytes would
  // get a wrapped length, as only the low two bytes are written.
  Bytes& str(std::string_view text) {
    be(text.size(), 2);
    s.append(text);
    return *this;
  }
  // Adds no length, so a test can promise more bytes than follow or leave a value cut short.
  Bytes& raw(std::string_view bytes) {
    s.append(bytes);
    return *this;
  }
  // A root compound header with the given name.
  static Bytes root(std::string_view name = "") { return Bytes{}.u8(10).str(name); }
};

// Gives the reason of a failed read. The check on `what` runs here so that each refused document
// in the tables also proves that the error names its subject.
std::string reason_of(const Result<NbtCompound>& r) {
  if (r.has_value()) return "<read>";
  const auto* e = r.error().get<InvalidDataError>();
  if (e == nullptr) return "<other error>";
  EXPECT_EQ(e->what, "NBT data");
  return e->reason;
}

// The same for the writer, whose refusals carry a single message instead of a subject and a
// reason.
std::string message_of(const Result<std::string>& r) {
  if (r.has_value()) return "<written>";
  const auto* e = r.error().get<InvalidInputError>();
  return e == nullptr ? "<other error>" : e->message;
}

// zlib's own gzip, independent of the codec's writer, to make test inputs.
std::string gzip_of(std::string_view raw) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
  // wrapper.
  deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound covers the worst case for this stream's settings, so it is asked for after the init
  // call. With that much room a single deflate call with Z_FINISH must reach the end of the
  // stream.
  std::string out(deflateBound(&zs, raw.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // The bound is larger than the real output; without this cut the result would carry stray zero
  // bytes after the gzip trailer.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Holds each of the twelve kinds at least once, along with values that are easily lost on the way:
// negative numbers, Longs beyond 32 bits, an empty list, and text with an emoji or a 0 character.
NbtCompound sample() {
  NbtList servers;
  // The cast chooses the kind: std::int8_t{0} is stored as a Byte, while a plain 0 would become an
  // Int.
  servers.items.push_back(NbtCompound{}.add("name", "Home").add("ip", "127.0.0.1:25565").add("hidden", std::int8_t{0}));
  servers.items.push_back(NbtCompound{}.add("name", "Caf\u00e9 \U0001F600").add("ip", "example.test"));
  return NbtCompound{}
      .add("servers", std::move(servers))
      .add("b", std::int8_t{-2})
      .add("s", std::int16_t{-300})
      .add("i", std::int32_t{123456789})
      .add("l", std::int64_t{-1234567890123})
      .add("f", 1.5f)
      .add("d", -0.25)
      .add("ba", NbtByteArray{1, -1, 0})
      .add("ia", NbtIntArray{1, -2, 0x7FFFFFFF})
      .add("la", NbtLongArray{std::int64_t{1} << 40, -1})
      .add("nested", NbtCompound{}.add("deeper", NbtCompound{}.add("x", std::int32_t{1})))
      .add("empty", NbtList{})
      .add("nul", std::string("a\0b", 3));
}

TEST(NbtTest, RoundTripsPlainAndGzip) {
  const NbtCompound doc = sample();
  const auto plain = nbt_write_file_bytes(doc, false);
  const auto packed = nbt_write_file_bytes(doc, true);
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(packed.has_value());
  // Kind 10, then a name length of 0 in two bytes. The explicit count of 3 is needed because the
  // literal would otherwise end at its first zero byte.
  EXPECT_EQ(plain->substr(0, 3), std::string("\x0a\x00\x00", 3));
  // gzip header: deflate, no flags, time 0, extra flags 0, OS 255.
  EXPECT_EQ(packed->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

  // The third input comes from zlib directly, so reading gzip is proved on a stream the codec did
  // not write.
  for (const std::string& bytes : {*plain, *packed, gzip_of(*plain)}) {
    const auto back = nbt_read_file_bytes(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, doc);
  }
  // Written back, the bytes are the same.
  EXPECT_EQ(*nbt_write_file_bytes(*nbt_read_file_bytes(*plain), false), *plain);
}

// Deflate can't shrink noise, so the gzip form ends up larger than the 300,000 bytes put in. An
// output buffer sized in the hope of compression would be too small here.
TEST(NbtTest, GzipOfIncompressibleDataGrowsItsBuffer) {
  NbtByteArray noise(300'000);
  // A fixed seed gives the same noise on each run. It must not be 0: the xor and shift steps turn
  // 0 into 0, and the array would be all zeros, which compress very well.
  std::uint32_t x = 2463534242u;
  for (auto& b : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::int8_t>(x);
  }
  const NbtCompound doc = NbtCompound{}.add("noise", noise);
  const auto packed = nbt_write_file_bytes(doc, true);
  ASSERT_TRUE(packed.has_value());
  // Confirms that the noise really did not compress; without it the test could pass while missing
  // the case it is for.
  EXPECT_GT(packed->size(), noise.size());
  const auto back = nbt_read_file_bytes(*packed);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, doc);
}

TEST(NbtTest, ReadsTheFormatAsTheGameWritesIt) {
  // A root named "Data" (the name is dropped), an Int_Array, a List of Int with
  // count 0, and trailing bytes after the root's end.
  const std::string doc = Bytes::root("Data")
                              .u8(11).str("ia").i32(2).i32(-1).i32(7)
                              .u8(9).str("li").u8(3).i32(0)
                              .u8(5).str("nan").be(0x7FC00001, 4)
                              .u8(0)
                              .raw("trailing garbage")
                              .s;
  const auto r = nbt_read_file_bytes(doc);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Stops the test here if entries are missing, since the lines below index them directly.
  ASSERT_EQ(r->entries.size(), 3u);
  EXPECT_EQ(*r->entries[0].tag.get<NbtIntArray>(), (NbtIntArray{-1, 7}));
  const float nan = *r->entries[2].tag.get<float>();
  // A NaN is unequal to itself, so EXPECT_EQ can't compare it. Its exact bits, with the lowest one
  // set, are checked further down through the written bytes.
  EXPECT_TRUE(std::isnan(nan));

  const auto written = nbt_write_file_bytes(*r, false);
  ASSERT_TRUE(written.has_value());
  // Empty root name; the Int_Array and the NaN's bits come back unchanged; the
  // empty List of Int becomes a List of End.
  const std::string expected = Bytes::root()
                                   .u8(11).str("ia").i32(2).i32(-1).i32(7)
                                   .u8(9).str("li").u8(0).i32(0)
                                   .u8(5).str("nan").be(0x7FC00001, 4)
                                   .u8(0)
                                   .s;
  EXPECT_EQ(*written, expected);
}

TEST(NbtTest, HostileAndMalformedDocuments) {
  // `levels` containers nested under the root: compounds, or lists whose
  // only element is the next list (the innermost one empty).
  auto nested = [](int levels, NbtKind kind) {
    Bytes b = Bytes::root();
    for (int i = 0; i < levels; ++i) {
      const bool last = i == levels - 1;
      if (kind == NbtKind::Compound) {
        b.u8(10).str("c");
      } else {
        // Only the outermost list is a named entry. List elements have no kind byte or name of
        // their own, so each further level adds just 5 bytes: the element kind and the count.
        if (i == 0) b.u8(9).str("l");
        b.u8(last ? 0 : 9).i32(last ? 0 : 1);
      }
    }
    // Each compound needs its own End and so does the root, so 64 levels take 65 closers. Lists
    // finish by their count, which leaves only the root to close.
    const int closers = kind == NbtKind::Compound ? levels + 1 : 1;
    for (int i = 0; i < closers; ++i) b.u8(0);
    return b.s;
  };
  struct Case {
    const char* name;
    std::string doc;
    std::string reason;  // "<read>" when it must read
  };
  // The order matters: the check after the loop picks a case by its index, so new cases belong at
  // the end. In "int array count times four", 3 elements need 12 bytes and 11 are left, which a
  // check of the bare count against the bytes would let through. In "list of compounds that lies",
  // each of the 3 zero bytes is read as an empty compound, so the data runs out where the root's
  // End should be.
  const std::vector<Case> cases = {
      {"empty input", "", "unexpected end of data"},
      {"root is a list", Bytes{}.u8(9).u8(0).i32(0).s, "root tag is 9, not a compound"},
      {"only the root kind", "\x0a", "unexpected end of data"},
      {"root name cut short", Bytes{}.u8(10).be(5, 2).raw("ab").s, "unexpected end of data"},
      {"no closing end", Bytes::root().u8(1).str("b").u8(1).s, "unexpected end of data"},
      {"int cut short", Bytes::root().u8(3).str("i").raw("\x01\x02").s, "unexpected end of data"},
      {"unknown kind", Bytes::root().u8(13).str("x").u8(0).s, "unknown tag type 13"},
      {"byte array longer than the data", Bytes::root().u8(7).str("a").i32(100).raw(std::string(10, 'x')).s,
       "length 100 exceeds the data"},
      {"negative byte array", Bytes::root().u8(7).str("a").i32(-1).u8(0).s, "negative length -1"},
      {"huge long array", Bytes::root().u8(12).str("a").i32(0x7FFFFFFF).u8(0).s, "length 2147483647 exceeds the data"},
      {"int array count times four", Bytes::root().u8(11).str("a").i32(3).i32(1).i32(2).u8(0).u8(0).u8(0).s,
       "length 3 exceeds the data"},
      {"list count beyond the data", Bytes::root().u8(9).str("l").u8(10).i32(1'000'000'000).u8(0).s,
       "length 1000000000 exceeds the data"},
      {"list of compounds that lies", Bytes::root().u8(9).str("l").u8(10).i32(3).u8(0).u8(0).u8(0).s,
       "unexpected end of data"},
      {"list count missing", Bytes::root().u8(9).str("l").u8(1).raw("\x00\x00").s, "unexpected end of data"},
      {"list of End with a count", Bytes::root().u8(9).str("l").u8(0).i32(3).u8(0).u8(0).u8(0).s, "<read>"},
      {"list of kind 13, empty", Bytes::root().u8(9).str("l").u8(13).i32(0).u8(0).s, "<read>"},
      {"list of kind 13, one element", Bytes::root().u8(9).str("l").u8(13).i32(1).u8(0).s, "unknown tag type 13"},
      {"string longer than the data", Bytes::root().u8(8).str("s").be(50, 2).raw("abc").s, "unexpected end of data"},
      {"malformed modified UTF-8", Bytes::root().u8(8).str("s").str("a\xf8").u8(0).s, "malformed modified UTF-8 string"},
      {"modified UTF-8 cut short", Bytes::root().u8(8).str("s").str("\xe0\x80").u8(0).s,
       "malformed modified UTF-8 string"},
      {"64 nested compounds", nested(64, NbtKind::Compound), "<read>"},
      {"65 nested compounds", nested(65, NbtKind::Compound), "nesting too deep"},
      {"64 nested lists", nested(64, NbtKind::List), "<read>"},
      {"65 nested lists", nested(65, NbtKind::List), "nesting too deep"},
      {"100000 nested compounds", nested(100'000, NbtKind::Compound), "nesting too deep"},
      {"gzip header only", "\x1f\x8b", "gzip: unexpected end of stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(nbt_read_file_bytes(c.doc)), c.reason) << c.name;

  // The End list consumed its 5 header bytes only: the 3 zero bytes after it
  // close the root, and what follows is not read.
  const auto end_list = nbt_read_file_bytes(cases[14].doc);
  ASSERT_TRUE(end_list.has_value());
  ASSERT_EQ(end_list->entries.size(), 1u);
  // The stored count of 3 is dropped: elements of kind End carry no data, so the list reads as
  // empty.
  EXPECT_TRUE(end_list->entries[0].tag.get<NbtList>()->items.empty());
}

TEST(NbtTest, GzipLimitsAndDamage) {
  // An empty root followed by padding: the document is read from the front
  // and the rest of the inflated bytes are ignored.
  const std::size_t limit = 64u << 20;
  std::string exact = Bytes::root().u8(0).s;
  // The limit is inclusive: 67,108,864 inflated bytes still read, and one more fails. The document
  // itself is only 4 bytes long, so the limit applies to the whole inflated stream and not just to
  // the part that is parsed.
  exact.resize(limit, '\0');
  EXPECT_EQ(reason_of(nbt_read_file_bytes(gzip_of(exact))), "<read>");
  exact.push_back('\0');
  EXPECT_EQ(reason_of(nbt_read_file_bytes(gzip_of(exact))), "decompressed data too large");

  // The compressed data stays intact and only the checksum disagrees. The trailer is 4 bytes of
  // CRC-32 followed by 4 of length, so size - 6 is the third CRC byte.
  std::string damaged = gzip_of(Bytes::root().u8(1).str("b").u8(1).u8(0).s);
  damaged[damaged.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
  const std::string reason = reason_of(nbt_read_file_bytes(damaged));
  // rfind from position 0 is a prefix test. The words after the prefix are left open, so the test
  // doesn't depend on them.
  EXPECT_EQ(reason.rfind("gzip: ", 0), 0u) << reason;

  std::string truncated = *nbt_write_file_bytes(sample(), true);
  // Half the stream is gone, trailer included, so the data stops in the middle of the deflated
  // part.
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(reason_of(nbt_read_file_bytes(truncated)).rfind("gzip: ", 0), 0u);
}

TEST(NbtTest, ModifiedUtf8Strings) {
  // The 0 character as C0 80; an emoji as two 3-byte surrogates.
  const auto written = nbt_write_file_bytes(NbtCompound{}.add("a", std::string("x\0y", 3)).add("e", "\U0001F600"), false);
  ASSERT_TRUE(written.has_value());
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the surrogate D83D, stored as
  // ED A0 BD; its lower ten, 0x200, give DE00, stored as ED B8 80.
  EXPECT_EQ(*written, Bytes::root()
                          .u8(8).str("a").str("x\xc0\x80y")
                          .u8(8).str("e").str("\xed\xa0\xbd\xed\xb8\x80")
                          .u8(0)
                          .s);
  const auto back = nbt_read_file_bytes(*written);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*nbt_compound_get_str(*back, "a"), std::string("x\0y", 3));
  EXPECT_EQ(*nbt_compound_get_str(*back, "e"), "\U0001F600");

  struct Case {
    std::string stored;
    std::string text;
  };
  // Surrogates without a partner are replaced and the read goes on, unlike the malformed bytes in
  // the earlier table, which fail the whole document. The literal is split before "b" because a
  // hex escape takes in each hex digit that follows it.
  const std::vector<Case> reads = {
      {"\xf0\x9f\x98\x80", "\U0001F600"},      // standard 4-byte UTF-8 stands
      {"a\xed\xa0\xbd" "b", "a\ufffd" "b"},    // lone high surrogate
      {"\xed\xb8\x80", "\ufffd"},              // lone low surrogate
      {"\xc0\x80", std::string("\0", 1)},
  };
  for (const auto& c : reads) {
    const auto r = nbt_read_file_bytes(Bytes::root().u8(8).str("s").str(c.stored).u8(0).s);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*nbt_compound_get_str(*r, "s"), c.text);
  }
}

TEST(NbtTest, WriteFailures) {
  NbtList mixed;
  mixed.items = {NbtTag(std::int8_t{1}), NbtTag(std::int32_t{2})};
  NbtList nested_mixed;
  // The outer list has a single element and so is uniform itself; the mix is one level down, which
  // shows that the check is made for inner lists too.
  nested_mixed.items = {NbtTag(mixed)};
  struct Case {
    const char* name;
    NbtCompound doc;
    std::string message;
  };
  // The limit counts encoded bytes, not characters: 21,846 euro signs at 3 bytes each make 65,538,
  // while 21,845 would be exactly 65,535. Names fall under the same limit as String values.
  const std::vector<Case> cases = {
      {"65535 ASCII", NbtCompound{}.add("s", std::string(65'535, 'a')), "<written>"},
      {"65536 ASCII", NbtCompound{}.add("s", std::string(65'536, 'a')), "An NBT string is too long."},
      {"long name", NbtCompound{}.add(std::string(70'000, 'n'), std::int8_t{0}), "An NBT string is too long."},
      {"21846 three-byte characters", NbtCompound{}.add("s", [] {
         std::string s;
         for (int i = 0; i < 21'846; ++i) s += "\u20ac";
         return s;
       }()),
       "An NBT string is too long."},
      {"mixed list", NbtCompound{}.add("l", mixed), "An NBT list mixes tag types."},
      {"mixed list inside a list", NbtCompound{}.add("l", nested_mixed), "An NBT list mixes tag types."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(nbt_write_file_bytes(c.doc, false)), c.message) << c.name;
    // Asking for gzip must not change the outcome: the same document is refused with the same
    // message.
    EXPECT_EQ(message_of(nbt_write_file_bytes(c.doc, true)), c.message) << c.name;
  }
}

TEST(NbtTest, LookupsSeeOnlyTheFirstEntryOfAName) {
  const NbtCompound c = NbtCompound{}
                            .add("n", std::int32_t{7})
                            .add("n", std::int32_t{8})
                            .add("s", "text")
                            .add("s", std::int32_t{1})
                            .add("b2", std::int8_t{2})
                            .add("l0", std::int64_t{0})
                            .add("f", 1.0f)
                            .add("short", std::int16_t{-5});
  EXPECT_EQ(c.entries.size(), 8u);
  EXPECT_EQ(nbt_compound_get_int(c, "n"), 7);
  EXPECT_EQ(nbt_compound_get_int(c, "s"), std::nullopt);  // first is a String
  // Widening keeps the sign; reading the same 16 bits as unsigned would give 65531.
  EXPECT_EQ(nbt_compound_get_int(c, "short"), -5);
  EXPECT_EQ(nbt_compound_get_int(c, "missing"), std::nullopt);
  EXPECT_EQ(nbt_compound_get_bool(c, "b2"), true);
  // A stored 0 gives false, which callers can tell from the empty result for a missing name.
  EXPECT_EQ(nbt_compound_get_bool(c, "l0"), false);
  // A Float is no truth value here, even when it is not 0.
  EXPECT_EQ(nbt_compound_get_bool(c, "f"), std::nullopt);
  EXPECT_EQ(nbt_compound_get_str(c, "s"), "text");
  EXPECT_EQ(nbt_compound_get_str(c, "n"), std::nullopt);

  // Duplicates survive a round trip in order.
  const auto back = nbt_read_file_bytes(*nbt_write_file_bytes(c, false));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace varu::core
