/*
 * Checks the server list code against NBT files built in memory, and against real files in a
 * temporary folder for the function that takes a path. The helpers wrap compounds into a complete
 * file, so a test states only the servers it cares about. Reading is tested for leniency, writing
 * for order and exact bytes, and the two together for what survives a round trip.
 */
#include "online/servers_dat.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varu::online {
namespace {

using core::NbtCompound;
using core::NbtList;
using core::NbtTag;

std::string file_of(NbtCompound root, bool gzip = false) {
  auto bytes = core::nbt_write_file_bytes(root, gzip);
  // ASSERT can't be used in a function that returns a value, so a failed write is recorded here
  // and an empty string goes on to the caller.
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::string();
}

// Takes the compounds by value so that each can be moved into the list.
std::string file_with_servers(std::vector<NbtCompound> servers, bool gzip = false) {
  NbtList list;
  for (auto& s : servers) list.items.emplace_back(std::move(s));
  NbtCompound root;
  root.add("servers", std::move(list));
  return file_of(std::move(root), gzip);
}

// Reduces entries to their addresses, enough to check at once which ones were kept and in what
// order.
std::vector<std::string> ips(const std::vector<ServersDatEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.ip);
  return out;
}

// Three of the five compounds have no usable address: it is missing, blank or an integer. They
// must vanish without failing the whole read.
TEST(ServersDat, ReadsWhatItUnderstands) {
  NbtCompound no_ip;
  no_ip.add("name", "nameless");
  NbtCompound blank_ip;
  blank_ip.add("ip", "   ");
  NbtCompound int_ip;
  int_ip.add("ip", std::int32_t{7});
  NbtCompound good;
  good.add("name", "Lobby").add("ip", "  lobby:25566 ").add("acceptTextures", std::int32_t{1}).add("icon", "aWNvbg==");
  NbtCompound other;
  // Wrong types on purpose: a numeric name reads as empty and a numeric icon as none, yet the
  // entry stays. The Long in `hidden` shows that a flag needn't be stored as a byte.
  other.add("ip", "b.example").add("name", std::int8_t{3}).add("hidden", std::int64_t{1}).add("icon", std::int8_t{1});
  const auto entries = servers_dat_entries(file_with_servers({no_ip, blank_ip, int_ip, good, other}));
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(ips(*entries), (std::vector<std::string>{"lobby:25566", "b.example"}));
  EXPECT_EQ((*entries)[0].name, "Lobby");
  EXPECT_EQ((*entries)[0].accept_textures, true);
  EXPECT_EQ((*entries)[0].icon, "aWNvbg==");
  EXPECT_FALSE((*entries)[0].hidden);
  EXPECT_EQ((*entries)[1].name, "");
  EXPECT_FALSE((*entries)[1].accept_textures);
  EXPECT_FALSE((*entries)[1].icon);
  EXPECT_TRUE((*entries)[1].hidden);
}

// Three shapes that are valid NBT but hold no servers: no such key, a compound in place of the
// list, and a list of strings. Each must read as success with no entries, not as an error.
TEST(ServersDat, ShapesThatReadAsEmpty) {
  NbtCompound no_servers;
  no_servers.add("other", std::int32_t{1});
  NbtCompound servers_compound;
  servers_compound.add("servers", NbtCompound{});
  NbtList strings;
  strings.items = {NbtTag("a"), NbtTag("b")};
  NbtCompound servers_of_strings;
  servers_of_strings.add("servers", strings);
  for (const auto& root : {no_servers, servers_compound, servers_of_strings}) {
    const auto entries = servers_dat_entries(file_of(root));
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
  }
}

// Input and output differ in known ways, so the expected compounds are spelled out instead of
// being compared with the input.
TEST(ServersDat, RoundTrip) {
  NbtCompound a;
  a.add("name", "A").add("ip", "a.example").add("extra", std::int32_t{5}).add("acceptTextures", std::int32_t{1});
  NbtCompound b;
  b.add("name", "B").add("ip", "b.example").add("hidden", std::int8_t{1});
  NbtCompound c;
  c.add("ip", "c.example").add("zzz", NbtCompound{}.add("deep", "x"));
  for (bool gzip : {false, true}) {
    // The hidden server sits in the middle of the input, so the write has to move it behind the
    // third one.
    const auto entries = servers_dat_entries(file_with_servers({a, b, c}, gzip));
    ASSERT_TRUE(entries);
    const auto bytes = servers_dat_bytes(*entries);
    ASSERT_TRUE(bytes);
    // Written plain, whatever it was read as.
    EXPECT_EQ(bytes->substr(0, 1), std::string(1, '\x0A'));
    auto root = core::nbt_read_file_bytes(*bytes);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->entries.size(), 1u);
    const auto& list = std::get<NbtList>(root->entries[0].tag.value).items;
    ASSERT_EQ(list.size(), 3u);
    // The hidden entry last; each compound's known keys first, unknown kept after.
    NbtCompound want_a;
    // The input had an Int for `acceptTextures` and no `hidden` at all; both come out as bytes,
    // and "extra" moves behind the known keys.
    want_a.add("name", "A").add("ip", "a.example").add("acceptTextures", std::int8_t{1}).add("hidden", std::int8_t{0});
    want_a.add("extra", std::int32_t{5});
    NbtCompound want_c;
    // This input had no name, which is written as an empty string. It had no `acceptTextures`
    // either, and that one stays absent.
    want_c.add("name", "").add("ip", "c.example").add("hidden", std::int8_t{0}).add("zzz", NbtCompound{}.add("deep", "x"));
    NbtCompound want_b;
    want_b.add("name", "B").add("ip", "b.example").add("hidden", std::int8_t{1});
    EXPECT_EQ(std::get<NbtCompound>(list[0].value), want_a);
    EXPECT_EQ(std::get<NbtCompound>(list[1].value), want_c);
    EXPECT_EQ(std::get<NbtCompound>(list[2].value), want_b);
    // And reading the written file gives the same entries, in the written order.
    auto again = servers_dat_entries(*bytes);
    ASSERT_TRUE(again);
    EXPECT_EQ(ips(*again), (std::vector<std::string>{"a.example", "c.example", "b.example"}));
  }
}

// Builds the entries directly, without a read first, so the order can only come from the writer.
TEST(ServersDat, VisibleFirstThenHidden) {
  const std::vector<ServersDatEntry> entries{
      {.name = "A", .ip = "a"}, {.name = "B", .ip = "b", .hidden = true}, {.name = "C", .ip = "c"}};
  auto bytes = servers_dat_bytes(entries);
  ASSERT_TRUE(bytes);
  auto read = servers_dat_entries(*bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(ips(*read), (std::vector<std::string>{"a", "c", "b"}));
}

// Takes one folder through its states in turn: no file, a good gzip file, then a damaged one
// written over it.
TEST(ServersDat, InstanceFile) {
  testing::TempDir dir;
  // Nothing has been written yet, so this covers the missing file, which is an empty list and not
  // an error.
  auto missing = instance_servers_dat(dir.path());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  NbtCompound a;
  a.add("ip", "a.example");
  dir.write("servers.dat", file_with_servers({a}, true));
  auto read = instance_servers_dat(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(ips(*read), (std::vector<std::string>{"a.example"}));

  // A damaged file names itself and stays as it was.
  const std::string garbage = "\x1f\x8bnot gzip at all";
  dir.write("servers.dat", garbage);
  auto damaged = instance_servers_dat(dir.path());
  ASSERT_FALSE(damaged);
  const auto* bad = damaged.error().get<core::InvalidDataError>();
  ASSERT_TRUE(bad) << damaged.error().to_string();
  // The error must carry the full path, which instance_servers_dat puts in, as the byte reader
  // never sees it.
  EXPECT_EQ(bad->what, (dir / "servers.dat").string());
  EXPECT_EQ(testing::TempDir::read(dir / "servers.dat"), garbage);

  // A folder in its place can't be read: Io naming the path.
  testing::TempDir other;
  // A folder of that name exists but has no bytes to read, so it must not be mistaken for a
  // missing file.
  std::filesystem::create_directory(other / "servers.dat");
  auto unreadable = instance_servers_dat(other.path());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().get<core::IoError>()) << unreadable.error().to_string();
}

// The bytes of a written list stay what they were.
TEST(ServersDat, BytesStayTheSame) {
  // Serves only to build the tag list; its `entries` become the `other_tags` of the second server.
  NbtCompound extra;
  extra.add("kept", std::int32_t{7});
  // The hidden server is listed first so that the expected bytes also fix the reordering.
  // `accept_textures` is false rather than unset, so it has to appear in the output.
  std::vector<ServersDatEntry> entries{
      {.name = "Hidden", .ip = "h.net", .hidden = true},
      {.name = "Shown", .ip = "s.net", .icon = "aWNvbg==", .accept_textures = false, .other_tags = extra.entries},
  };
  auto bytes = servers_dat_bytes(entries);
  ASSERT_TRUE(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two digits, high half first: 0x0a gives "0" and "a". The loop variable is
  // unsigned so that bytes from 0x80 up don't turn into negative indexes.
  for (unsigned char c : *bytes) hex.append({kDigits[c >> 4], kDigits[c & 15]});
  // Compares the complete output, so a change in key order, tag type or entry order fails here
  // even if the file would still read back the same.
  EXPECT_EQ(hex,
            "0a0000090007736572766572730a000000020800046e616d65000553686f776e08000269700005732e6e657408000469"
            "636f6e000861574e7662673d3d01000e61636365707454657874757265730001000668696464656e000300046b657074"
            "00000007000800046e616d65000648696464656e08000269700005682e6e657401000668696464656e010000");
}

}  // namespace
}  // namespace varu::online
