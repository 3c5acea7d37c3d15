/*
 * Runs the store functions against real files in temporary folders. Options and server lists are
 * written, compared with the expected bytes or format, and read back; then hand-made files cover
 * missing, odd and damaged input. The two kinds of damage are held to different outcomes: a bad
 * `options.json` is an error and stays in place, a bad `servers.dat` moves aside and reads as no
 * list. Snapshots are tested as text, without a file.
 */
#include "game/sync/sync_store.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "core/command_error.h"
#include "tests/support/temp_dir.h"

namespace varu::game::sync {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

core::NbtCompound server(std::string name, std::string ip) {
  core::NbtCompound c;
  c.add("name", std::move(name)).add("ip", std::move(ip));
  return c;
}

// A gzip stream of `n` zero bytes (a few kilobytes for megabytes).
std::string gzip_of_zeros(std::size_t n) {
  // Zeroed allocator members make zlib use its own default allocation.
  z_stream z{};
  // 15 is the largest window; adding 16 asks for a gzip header and trailer instead of the zlib
  // ones.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1u << 20, '\0');
  std::string out;
  char buf[65536];
  // One block of zeros is fed again and again: 70 MiB takes 70 rounds of 1 MiB. The exit test sits
  // at the end, so the round that brings `left` to 0 still runs, with `Z_FINISH`, and `n` = 0
  // gives a valid empty stream.
  for (std::size_t left = n;;) {
    const std::size_t chunk = std::min(left, zeros.size());
    left -= chunk;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(chunk);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean more output is pending, so deflate is called again until
    // it leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&z);
  return out;
}

TEST(SyncStore, OptionsFileReadAndWritten) {
  TempDir dir;
  // Missing: three empty maps.
  auto none = read_synced_options(dir.path());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 0u);

  struct Case {
    std::string text;
    std::optional<SyncedOptions> want;  // none: a Json error naming the file
  };
  SyncedOptions full;
  full.options = {{"fov", "0.5"}};
  full.keys.legacy = {{"key_key.jump", "57"}};
  // The accepted rows show that an unknown member is ignored and that the later of two equal
  // option keys wins. The rejected ones are a number in place of a text, text after the document,
  // a repeated record member and an empty file.
  const Case cases[] = {
      {"{}", SyncedOptions{}},
      {R"({"options":{"fov":"0.5"},"keys":{"legacy":{"key_key.jump":"57"}},"other":1})", full},
      {R"({"options":{"fov":"0.1","fov":"0.5"},"keys":{"legacy":{"key_key.jump":"57"}}})", full},
      {R"({"options":{"fov":0.5}})", std::nullopt},
      {R"({"options":{}} x)", std::nullopt},
      {R"({"options":{},"options":{}})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    dir.write("options.json", c.text);
    auto read = read_synced_options(dir.path());
    if (c.want) {
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(*read, *c.want) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(core::error_code(read.error()), "json");
      EXPECT_NE(read.error().to_string().find((dir / "options.json").string()), std::string::npos);
      EXPECT_EQ(TempDir::read(dir / "options.json"), c.text);  // left where it is
    }
  }

  // Keys in byte order (upper case first), members in their order.
  SyncedOptions written;
  written.options = {{"b", "1"}, {"B", "2"}, {"a", "3"}};
  written.keys.modern = {{"key_key.jump", "key.keyboard.space"}};
  ASSERT_TRUE(write_synced_options(dir.path(), written));
  EXPECT_EQ(TempDir::read(dir / "options.json"),
            "{\n  \"options\": {\n    \"B\": \"2\",\n    \"a\": \"3\",\n    \"b\": \"1\"\n  },\n  \"keys\": {\n"
            "    \"modern\": {\n      \"key_key.jump\": \"key.keyboard.space\"\n    },\n    \"legacy\": {}\n  }\n}");
  // Keybinds of one format must not leak into the other: the empty legacy map has to come back
  // empty.
  EXPECT_EQ(*read_synced_options(dir.path()), written);
}

TEST(SyncStore, ServerListReadWrittenAndSetAsideWhenDamaged) {
  TempDir dir;
  EXPECT_EQ(*read_synced_servers(dir.path()), std::nullopt);

  const ServerEntries list{server("A", "a.net"), server("B", "b.net")};
  ASSERT_TRUE(write_synced_servers(dir.path(), list));
  EXPECT_EQ(*read_synced_servers(dir.path()), list);
  // Always written plain; a gzip file reads the same.
  const std::string plain = TempDir::read(dir / "servers.dat");
  // 0x1f is the first byte of a gzip stream, so any other value shows the file isn't compressed.
  EXPECT_NE(static_cast<unsigned char>(plain[0]), 0x1f);
  core::NbtList items;
  for (const auto& e : list) items.items.emplace_back(e);
  core::NbtCompound root;
  root.add("servers", std::move(items));
  // The list is packed by hand with compression on, since the store's own writer can't produce
  // such a file.
  dir.write("servers.dat", *core::nbt_write_file_bytes(root, true));
  EXPECT_EQ(*read_synced_servers(dir.path()), list);

  // A root without a list, or a list of strings, is an empty list, not damage.
  core::NbtCompound strings;
  strings.add("servers", core::NbtList{{std::string("x")}});
  dir.write("servers.dat", *core::nbt_write_file_bytes(strings, false));
  EXPECT_EQ(*read_synced_servers(dir.path()), ServerEntries{});

  // A gzip bomb (beyond the reader's cap) and random bytes are damage.
  const std::string bomb_bytes = gzip_of_zeros(70u << 20);
  ASSERT_LT(bomb_bytes.size(), 1u << 20);
  for (const std::string& damaged : {bomb_bytes, std::string("\x13\x37 not nbt")}) {
    dir.write("servers.dat", damaged);
    EXPECT_EQ(*read_synced_servers(dir.path()), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "servers.dat"));
    ASSERT_TRUE(fs::exists(dir / "servers.dat.corrupt"));
    // The bytes are moved unchanged, so the damaged list can still be inspected.
    EXPECT_EQ(TempDir::read(dir / "servers.dat.corrupt"), damaged);
    EXPECT_EQ(*read_synced_servers(dir.path()), std::nullopt);  // no file any more
    // Removed so that the next round's check can't be met by this round's file.
    fs::remove(dir / "servers.dat.corrupt");
  }
}

TEST(SyncStore, EmptyUntilSomethingIsShared) {
  TempDir dir;
  EXPECT_TRUE(*sync_store_is_empty(dir.path()));
  // The file exists but holds no value, which still counts as empty.
  dir.write("options.json", "{}");
  EXPECT_TRUE(*sync_store_is_empty(dir.path()));
  // Zero-byte files are enough, as their content isn't looked at. Each is removed again so that
  // the next name is tested alone.
  for (std::string name : {"servers.dat", "command_history.txt", "hotbar.nbt"}) {
    dir.write(name, "");
    EXPECT_FALSE(*sync_store_is_empty(dir.path())) << name;
    fs::remove(dir / name);
  }
  // A single keybind counts as much as a plain option, since the size adds up the three maps.
  dir.write("options.json", R"({"keys":{"modern":{"key_key.jump":"x"}}})");
  EXPECT_FALSE(*sync_store_is_empty(dir.path()));
  // Broken JSON gives neither true nor false but an error, so a damaged store isn't mistaken for
  // an empty one.
  dir.write("options.json", "[");
  EXPECT_FALSE(sync_store_is_empty(dir.path()));
}

TEST(SyncStore, SnapshotEncodedAndDecoded) {
  Snapshot s;
  s.at = "2026-01-02T03:04:05Z";
  s.format = KeybindFormat::Legacy;
  s.options = OptionMap{{"fov", "0.5"}};
  // Forty characters is the length of a SHA-1 digest in hex; the decoder takes any text here.
  s.servers = ServersMark{true, {{"a.net", std::string(40, 'f')}}};
  s.files = {{"command_history.txt", std::nullopt}, {"hotbar.nbt", std::string(40, '0')}};
  auto text = encode_snapshot(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"at":"2026-01-02T03:04:05Z","format":"legacy","options":{"fov":"0.5"},"servers":{"shared":true,)"
                   R"("entries":[{"key":"a.net","fingerprint":")" +
                       std::string(40, 'f') + R"("}]},"files":{"command_history.txt":null,"hotbar.nbt":")" +
                       std::string(40, '0') + R"("}})");
  EXPECT_EQ(*decode_snapshot(*text, "snap"), s);

  struct Case {
    std::string text;
    bool ok;
  };
  // The first three rows show which members may be missing, null or unknown. The others each break
  // one rule: a required member is missing at the top, in the servers mark or in one of its
  // entries, or the format name is unknown.
  const Case cases[] = {
      {R"({"at":"x","format":"modern"})", true},
      {R"({"at":"x","format":"modern","options":null,"servers":null,"extra":[]})", true},
      {R"({"at":"x","format":"modern","options":{}})", true},
      {"{}", false},
      {R"({"format":"modern"})", false},
      {R"({"at":"x","format":"sideways"})", false},
      {R"({"at":"x","format":"modern","servers":{"shared":true}})", false},
      {R"({"at":"x","format":"modern","servers":{"shared":true,"entries":[{"key":"a"}]}})", false},
  };
  for (const auto& c : cases) {
    auto d = decode_snapshot(c.text, "/x/sync-snapshot.json");
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    if (!d) {
      // The context given by the caller has to appear in the message, as the decoder sees just
      // bytes and knows no path.
      EXPECT_NE(d.error().to_string().find("/x/sync-snapshot.json"), std::string::npos);
    }
  }
  // An empty map and no map are different answers and must not be folded into one.
  EXPECT_EQ(decode_snapshot(R"({"at":"x","format":"modern","options":{}})", "s")->options, OptionMap{});
  EXPECT_EQ(decode_snapshot(R"({"at":"x","format":"modern"})", "s")->options, std::nullopt);

  // An id with a slash is replaced as a whole by `_invalid`; a plain id is used as it is.
  EXPECT_EQ(sync_snapshot_path("/data", "a/b"), fs::path("/data/instances/_invalid/.varu/sync-snapshot.json"));
  EXPECT_EQ(sync_snapshot_path("/data", "mine"), fs::path("/data/instances/mine/.varu/sync-snapshot.json"));
}

}  // namespace
}  // namespace varu::game::sync
