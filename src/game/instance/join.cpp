/*
 * Edits a server list held in memory and converts it from and to the bytes of `servers.dat`;
 * nothing here touches the disk. Both readers share one walker and give whole compounds, which
 * `ensure_server_entry` and `add_visible_server_entry` work on and `encode_servers_dat` turns back
 * into bytes. Two marks steer the join edit: the cleaned `ip` tells which entries mean the same
 * server, and a "client=varu" query part tells the launcher's entries from the user's.
 */
#include "game/instance/join.h"

#include <algorithm>

#include "base/ascii.h"
#include "core/util/server_key.h"
#include "core/util/utf8.h"
#include "game/instance/nbt_edit.h"

namespace varu::game {

namespace {

std::string entry_ip(const core::NbtCompound& e) { return core::nbt_compound_get_str(e, "ip").value_or(""); }

// A missing `hidden` counts as 0, so an entry without the tag is a visible one.
bool hidden(const core::NbtCompound& e) { return core::nbt_compound_get_int(e, "hidden").value_or(0) != 0; }

bool marked(const core::NbtCompound& e) { return ip_has_client_marker(entry_ip(e)); }

}  // namespace

// The allowed characters leave out "?", "&" and "=", so a code that passes can't start a query or
// add a part to one.
bool is_join_code(std::string_view v, std::size_t max) {
  return !v.empty() && v.size() <= max &&
         std::ranges::all_of(v, [](char c) { return base::is_ascii_alnum(c) || c == '_' || c == '-'; });
}

std::string clean_address(std::string_view address) {
  std::string_view s = base::trim_ascii_space(address);
  // The query goes before the user part, so an "@" inside the query isn't taken for the end of a
  // user name.
  if (auto q = s.rfind('?'); q != std::string_view::npos) s = s.substr(0, q);
  if (auto at = s.find('@'); at != std::string_view::npos) s = s.substr(at + 1);
  std::string out = base::lower_ascii(s);
  // Tested once, before the dots go: "a.org.:25565" becomes "a.org." and then "a.org", while
  // "a.org:25565." keeps its port.
  if (out.ends_with(":25565")) out.resize(out.size() - 6);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::vector<std::pair<std::string, std::string>> join_params(const std::optional<std::string>& src,
                                                             const std::optional<std::string>& ref,
                                                             const std::optional<std::string>& id) {
  static constexpr std::string_view kSources[] = {"home",    "game",    "link",     "party", "friend",
                                                  "library", "palette", "discover", "bar"};
  std::vector<std::pair<std::string, std::string>> out{{"client", "varu"}};
  // A value that fails its rule is left out without an error. The match is exact, so "Home" is no
  // source.
  if (src && std::ranges::find(kSources, *src) != std::end(kSources)) out.emplace_back("src", *src);
  if (ref && is_join_code(*ref, kMaxReferralChars)) out.emplace_back("ref", *ref);
  if (id && is_join_code(*id, kMaxInviteChars)) out.emplace_back("_id", *id);
  return out;
}

bool ip_has_client_marker(std::string_view ip) {
  auto q = ip.rfind('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = ip.substr(q + 1);
  for (;;) {
    auto amp = query.find('&');
    // With no "&" left, `amp` is npos and `substr` gives the whole last part, so that part is
    // compared before the loop ends.
    if (query.substr(0, amp) == "client=varu") return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

// `target` must already be cleaned, as only the entry's side is cleaned here.
bool entry_ip_matches(std::string_view target, const core::NbtCompound& entry) {
  return clean_address(base::trim_ascii_space(entry_ip(entry))) == target;
}

std::optional<ServerEntries> ensure_server_entry(const ServerEntries& entries, std::string_view address,
                                                 std::string_view ip) {
  const std::string target = clean_address(address);
  // The resource-pack answer: visible user entries, then hidden ones, then marked ones.
  std::optional<std::int64_t> answer;
  // A matching entry without `acceptTextures` is passed over, so a hidden entry's answer counts
  // when no visible one has any. The inner `break` leaves only the walk over the entries;
  // `!answer` ends the passes.
  for (int pass = 0; pass < 3 && !answer; ++pass) {
    for (const auto& e : entries) {
      if (!entry_ip_matches(target, e)) continue;
      bool is_marked = marked(e);
      bool wanted = pass == 0 ? (!is_marked && !hidden(e)) : pass == 1 ? (!is_marked && hidden(e)) : is_marked;
      if (!wanted) continue;
      if (auto v = core::nbt_compound_get_int(e, "acceptTextures")) {
        answer = v;
        break;
      }
    }
  }
  core::NbtCompound placed;
  auto same_ip =
      std::ranges::find_if(entries, [&](const auto& e) { return base::trim_ascii_space(entry_ip(e)) == ip; });
  if (same_ip != entries.end()) {
    // The copy keeps the entry's other tags, so a join repeated with the same `ip` can compare
    // equal to the list at the end.
    placed = *same_ip;
  } else {
    // The address as it was given, not cleaned, is the name unless a visible entry of the user has
    // one.
    std::string name(address);
    for (const auto& e : entries) {
      if (entry_ip_matches(target, e) && !marked(e) && !hidden(e)) {
        if (auto n = core::nbt_compound_get_str(e, "name")) name = *n;
        break;
      }
    }
    placed.add("name", std::move(name)).add("ip", std::string(ip));
  }
  compound_set(placed, "hidden", std::int8_t{1});
  if (answer) compound_set(placed, "acceptTextures", static_cast<std::int8_t>(*answer != 0 ? 1 : 0));

  ServerEntries kept;
  for (const auto& e : entries) {
    // Drops the launcher's earlier entries for this server and the entry `placed` was copied from,
    // which would otherwise be listed twice. The user's unmarked entries with another `ip` stay.
    if ((entry_ip_matches(target, e) && marked(e)) || base::trim_ascii_space(entry_ip(e)) == ip) continue;
    kept.push_back(e);
  }
  // Inserting before the first hidden entry leaves the visible ones ahead of it at their
  // positions; without a hidden entry this is the end.
  auto first_hidden = std::ranges::find_if(kept, [](const auto& e) { return hidden(e); });
  kept.insert(first_hidden, std::move(placed));
  // Order counts here as well as content, so only an identical list spares the caller a write.
  if (kept == entries) return std::nullopt;
  return kept;
}

bool add_visible_server_entry(ServerEntries& entries, std::string_view name, std::string_view address) {
  const std::string wanted = core::server_address_key(address);
  // `hidden` isn't looked at, so a hidden entry with the same key also stops the addition.
  for (const auto& e : entries)
    if (core::server_address_key(entry_ip(e)) == wanted) return false;
  core::NbtCompound entry;
  entry.add("name", std::string(name)).add("ip", std::string(core::trim_unicode(address))).add("hidden", std::int8_t{0});
  entries.push_back(std::move(entry));
  return true;
}

namespace {

// The one walker of the list; `strict` refuses what the lenient read skips.
core::Result<ServerEntries> walk_servers_dat(std::string_view bytes, bool strict) {
  auto root = core::nbt_read_file_bytes(bytes);
  if (!root) return core::fail(std::move(root.error()));
  ServerEntries entries;
  for (const auto& entry : root->entries) {
    // Only the first member named `servers` is read; both ways out of its branch end the walk.
    if (entry.name != "servers") continue;
    const auto* list = entry.tag.get<core::NbtList>();
    if (!list) {
      if (strict) return core::fail(core::CoreError::invalid_data("servers.dat", "`servers` is not a list"));
      break;
    }
    for (const auto& item : list->items) {
      const auto* compound = item.get<core::NbtCompound>();
      if (compound)
        entries.push_back(*compound);
      else if (strict)
        return core::fail(core::CoreError::invalid_data("servers.dat", "a server entry is not a compound"));
    }
    break;
  }
  return entries;
}

}  // namespace

core::Result<ServerEntries> read_servers_dat(std::string_view bytes) { return walk_servers_dat(bytes, false); }

core::Result<ServerEntries> read_servers_dat_for_edit(std::string_view bytes) { return walk_servers_dat(bytes, true); }

core::Result<std::string> encode_servers_dat(const ServerEntries& entries) {
  core::NbtList list;
  for (const auto& e : entries) list.items.emplace_back(e);
  core::NbtCompound root;
  root.add("servers", std::move(list));
  return core::nbt_write_file_bytes(root, false);
}

}  // namespace varu::game
