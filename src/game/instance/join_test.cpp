/*
 * Tests the join edits of the server list on small lists built in memory, with no file on disk.
 * `entry` builds the input compounds and `ips` reduces a result to its addresses, so one
 * comparison checks both which entries are there and their order. The tests go from the address
 * and parameter rules to the hidden entry, and then to the bytes of `servers.dat`.
 */
#include "game/instance/join.h"

#include <gtest/gtest.h>

namespace varu::game {
namespace {

// `hidden` and `textures` are added only when given, so a test can tell a missing tag from one
// that is 0.
core::NbtCompound entry(std::string name, std::string ip, std::optional<std::int8_t> hidden = {},
                        std::optional<std::int8_t> textures = {}) {
  core::NbtCompound e;
  e.add("name", std::move(name)).add("ip", std::move(ip));
  if (hidden) e.add("hidden", *hidden);
  if (textures) e.add("acceptTextures", *textures);
  return e;
}

// A missing `ip` shows up as an empty text, so the result has as many elements as the list.
std::vector<std::string> ips(const ServerEntries& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(core::nbt_compound_get_str(e, "ip").value_or(""));
  return out;
}

TEST(Join, CleanAddress) {
  struct Case {
    const char *in, *out;
  };
  // The first two rows fix the order of the steps: the port is dropped before the dots, so a dot
  // after the port keeps the port in place.
  const Case cases[] = {
      {"  Play.Example.net.:25565 ", "play.example.net"},
      {"play.example.net:25565.", "play.example.net:25565"},
      {"user@Host.org?client=varu&x=1", "host.org"},
      {"host.org:25566", "host.org:25566"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_address(c.in), c.out) << c.in;
}

TEST(Join, Params) {
  using P = std::vector<std::pair<std::string, std::string>>;
  // 64 characters are just within the limit of an invite id.
  EXPECT_EQ(join_params("home", "abc_1-2", std::string(64, 'x')),
            (P{{"client", "varu"}, {"src", "home"}, {"ref", "abc_1-2"}, {"_id", std::string(64, 'x')}}));
  // Each value fails by one detail: the capital letter, the space, and the 65th character.
  EXPECT_EQ(join_params("Home", "a b", std::string(65, 'x')), (P{{"client", "varu"}}));
  // A referral one character over its limit of 32 and an invite that is present but empty are both
  // left out.
  EXPECT_EQ(join_params(std::nullopt, std::string(33, 'r'), ""), (P{{"client", "varu"}}));
  EXPECT_TRUE(ip_has_client_marker("a.org?x=1&client=varu"));
  EXPECT_FALSE(ip_has_client_marker("a.org?client=varu2"));
  // Without a "?" there is no query, even when the text itself equals the marker.
  EXPECT_FALSE(ip_has_client_marker("client=varu"));
}

TEST(Join, HiddenEntryTakesTheUsersNameAndAnswer) {
  const std::string ip = "Example.org:25565?client=varu&src=home";
  ServerEntries list{entry("Other", "other.net"), entry("My server", "example.org", 0, 1),
                     entry("Old hidden", "hidden.net", 1)};
  // The address carries the default port and a capital letter, yet cleans to "example.org" and so
  // finds the user's entry.
  auto out = ensure_server_entry(list, "Example.org:25565", ip);
  ASSERT_TRUE(out);
  // The new entry stands at index 2, after the visible entries and before the first hidden one.
  EXPECT_EQ(ips(*out), (std::vector<std::string>{"other.net", "example.org", ip, "hidden.net"}));
  const auto& placed = (*out)[2];
  EXPECT_EQ(core::nbt_compound_get_str(placed, "name"), "My server");
  EXPECT_EQ(core::nbt_compound_get_int(placed, "hidden"), 1);
  // The answer comes from the visible "My server" entry, as the launcher had no entry yet.
  EXPECT_EQ(core::nbt_compound_get_int(placed, "acceptTextures"), 1);
  EXPECT_EQ((*out)[1], list[1]) << "the user's entry stays as it was";

  // Joining again with other parameters replaces the launcher's entry.
  auto again = ensure_server_entry(*out, "example.org", "example.org?client=varu&src=bar");
  ASSERT_TRUE(again);
  // Still four entries: the one from the first join is gone, found by its marker although its
  // query differs.
  EXPECT_EQ(ips(*again), (std::vector<std::string>{"other.net", "example.org", "example.org?client=varu&src=bar",
                                                   "hidden.net"}));
  // Already as it would be written: nothing to write.
  EXPECT_FALSE(ensure_server_entry(*again, "example.org", "example.org?client=varu&src=bar"));

  // No hidden entries and no user entry: appended, named by the address asked for.
  ServerEntries plain{entry("A", "a.net")};
  auto appended = ensure_server_entry(plain, "B.net", "b.net?client=varu");
  ASSERT_TRUE(appended);
  EXPECT_EQ(ips(*appended), (std::vector<std::string>{"a.net", "b.net?client=varu"}));
  EXPECT_EQ(core::nbt_compound_get_str(appended->back(), "name"), "B.net");
  // No entry had an answer, so the tag is left out and not written as 0.
  EXPECT_FALSE(core::nbt_compound_get_int(appended->back(), "acceptTextures"));
}

TEST(Join, VisibleEntriesAndTheFile) {
  ServerEntries list{entry("E", "example.org")};
  // Refused because case and the default port make no difference to the server key.
  EXPECT_FALSE(add_visible_server_entry(list, "E2", "Example.org:25565"));
  // The spaces around the address must be gone in the list compared next.
  EXPECT_TRUE(add_visible_server_entry(list, "F", " f.org "));
  EXPECT_EQ(ips(list), (std::vector<std::string>{"example.org", "f.org"}));
  auto bytes = encode_servers_dat(list);
  ASSERT_TRUE(bytes);
  auto root = core::nbt_read_file_bytes(*bytes);
  ASSERT_TRUE(root);
  const auto* servers = std::get_if<core::NbtList>(&root->entries.at(0).tag.value);
  ASSERT_TRUE(servers);
  EXPECT_EQ(root->entries[0].name, "servers");
  EXPECT_EQ(servers->items.size(), 2u);
}

TEST(Join, ServersDatReadLenientlyOrForAnEdit) {
  const core::NbtCompound a = entry("A", "a.net");
  // Builds the bytes of a file whose first member is `other`, so the reader has to go past it to
  // reach `servers`; without a value `servers` is left out.
  auto doc = [](std::optional<core::NbtTag> servers, bool gzip = false) {
    core::NbtCompound root;
    root.add("other", std::int8_t{1});
    if (servers) root.add("servers", std::move(*servers));
    return *core::nbt_write_file_bytes(root, gzip);
  };
  // The two expectations differ just where a rewrite would lose data: when `servers` isn't a list,
  // or holds strings.
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::size_t> lenient;  // entries; none: an error
    std::optional<std::size_t> for_edit;
  };
  const Case cases[] = {
      {"no list", doc(std::nullopt), 0, 0},
      {"list of compounds", doc(core::NbtList{{a, a}}), 2, 2},
      {"gzip", doc(core::NbtList{{a}}, true), 1, 1},
      {"not a list", doc(core::NbtTag(std::string("x"))), 0, std::nullopt},
      {"strings only", doc(core::NbtList{{std::string("x"), std::string("y")}}), 0, std::nullopt},
      {"random bytes", "\x0a\x00garbage", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto lenient = read_servers_dat(c.bytes);
    auto edit = read_servers_dat_for_edit(c.bytes);
    // An error becomes an empty optional, which keeps it apart from a successful read of 0
    // entries.
    EXPECT_EQ(lenient ? std::optional(lenient->size()) : std::nullopt, c.lenient) << c.name;
    EXPECT_EQ(edit ? std::optional(edit->size()) : std::nullopt, c.for_edit) << c.name;
  }
  // Unknown tags of an entry come back whole.
  core::NbtCompound odd = a;
  // Neither tag is known to the join code, so they survive only because entries are copied as
  // whole compounds.
  odd.add("icon", std::string("aWNvbg==")).add("custom", core::NbtIntArray{1, 2});
  auto back = read_servers_dat(doc(core::NbtList{{odd}}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(0), odd);
}

}  // namespace
}  // namespace varu::game
