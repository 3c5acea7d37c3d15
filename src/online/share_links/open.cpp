/*
 * Reads an opened share and lays it out as the JSON the front end shows. `share_open` checks the
 * link, fetches the share, counts the open, then hands the share to `opened_share_json`, together
 * with the id `instance_from_link` finds among the local instances. The first failing step ends
 * the call with its error, so a link that can't be read or fetched isn't counted.
 */
#include "online/share_links/open.h"

#include <algorithm>

#include "content/content/listing.h"
#include "content/share/holders.h"
#include "content/share/pack.h"
#include "content/share/records.h"
#include "game/instance/instance_ops.h"
#include "online/share_code.h"
#include "online/share_links/events.h"

namespace varu::online {

std::vector<content::SpecItem> share_items(const OpenedShare& share) {
  struct Keyed {
    content::SpecItem item;
    std::string key;
  };
  std::vector<Keyed> keyed;
  for (const AvailableContent& a : share.available) {
    std::string name = content::display_name_lookup(share.names, a.entry);
    // Lower-cased once for each entry, not at each comparison, and taken before the name is moved
    // into the item.
    std::string key = content::unicode_lower(name);
    keyed.push_back({{a.entry.kind, std::move(name), a.entry.enabled}, std::move(key)});
  }
  // Kind decides first, so a mod `Zoom` comes before a shader `aurora`; `Sodium` and `sodium` have
  // equal keys and stay in recipe order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.item.kind != b.item.kind) return a.item.kind < b.item.kind;
    return a.key < b.key;
  });
  std::vector<content::SpecItem> out;
  for (auto& k : keyed) out.push_back(std::move(k.item));
  return out;
}

std::optional<std::string> instance_from_link(const game::Game& game, std::string_view code) {
  auto all = game::list(game);
  if (!all) return std::nullopt;
  for (const auto& summary : *all) {
    auto received = content::read_received(content::instance_share_dir(game.paths(), summary.id));
    // A failed read and an absent record both just move on to the next instance.
    if (received && *received && (*received)->code == code) return summary.id;
  }
  return std::nullopt;
}

nlohmann::ordered_json opened_share_json(std::string_view code, std::string_view url, const OpenedShare& share,
                                         const std::optional<std::string>& existing) {
  // These aren't sorted: they keep the order of `share.unavailable`.
  std::vector<content::SpecItem> unavailable;
  for (const content::SpecContent& c : share.unavailable)
    unavailable.push_back({c.kind, content::display_name_lookup(share.names, c), c.enabled});

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = code;
  out["url"] = url;
  out["version"] = share.version;
  content::serialize_spec_summary(out, content::summarize_spec(share.spec));
  content::serialize_spec_items(out, "items", share_items(share));
  content::serialize_spec_items(out, "unavailable", unavailable);
  // Without a match the key is left out, not written as null.
  if (existing) out["existing"] = *existing;
  return out;
}

core::Result<nlohmann::ordered_json> share_open(ShareLinks& links, content::ModrinthClient& modrinth,
                                                const game::Game& game, std::string_view link) {
  auto code = parse_share_link(link);
  if (!code) return core::fail(std::move(code.error()));
  auto share = fetch_share(links, modrinth, *code);
  if (!share) return core::fail(std::move(share.error()));
  count_share_event(links, *code, ShareEventKind::Open);
  return opened_share_json(*code, share_page_prefix() + *code, **share, instance_from_link(game, *code));
}

}  // namespace varu::online
