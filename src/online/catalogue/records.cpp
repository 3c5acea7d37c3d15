/*
 * Turns the service's JSON into clean game, news and store records, and such records back into
 * JSON. Each element passes two stages: a `read_` function checks the shape through `read_slots`,
 * then a `clean_` function checks the values, repairs or drops optional ones and refuses the
 * record when an essential one is unusable. `next_of` joins the two and walks a `ListCursor`,
 * skipping refused elements, so one bad entry doesn't cost the list. The `write_` functions use
 * the main spelling of each key and mostly omit absent values, in a form the readers accept again.
 */
#include "online/catalogue/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "base/ascii.h"
#include "base/hex_digit.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/blank.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"
#include "online/server_address.h"

namespace varu::online {

namespace {

namespace json = core::json;
using json::Read;
using json::ReadStatus;
using json::Value;

// One field of a record: its key, a second spelling for some, and how its
// value is read into the record being built.
struct Slot {
  std::string_view key;
  // A field with a single spelling leaves this empty, and `read_slots` then adds no second entry
  // for it.
  std::string_view alt;
  bool required = false;
  // Refers to a member of the record being built, so a slot must not outlive that record.
  std::function<ReadStatus(const Value&)> read;
};

// Reads a record whose fields are `slots`, in declared order: an object by
// key (either spelling; a field met twice under either fails), an array by
// position (no more elements than fields). A required field not given fails.
ReadStatus read_slots(const Value& v, std::string_view name, const std::vector<Slot>& slots) {
  // Too long an array fails before anything is read: a store item has 9 slots, so 10 elements are
  // refused. A shorter one passes as long as it reaches the last required field, here the 8th,
  // `url`.
  if (v.is_array() && v.size() > slots.size())
    return json::fail(v.error(fmt::format("invalid length {}, expected fewer elements in array", v.size())));
  // One mark per slot, shared by both spellings: an object with `imageUrl` and `image_url` fails
  // as a duplicate of `imageUrl`.
  std::vector<char> seen(slots.size(), 0);
  std::vector<json::Field> fields;
  fields.reserve(slots.size() * 2);
  auto add = [&](std::size_t i, std::string_view key) {
    // `slots` and `seen` are held by reference and outlive the fields, but `i` must be copied, as
    // it is gone once `add` returns.
    fields.push_back(json::custom(key, [&slots, &seen, i](const Value& value) -> ReadStatus {
      if (seen[i]) return json::fail(value.error(fmt::format("duplicate field `{}`", slots[i].key)));
      seen[i] = 1;
      return slots[i].read(value);
    }));
  };
  // All main keys come first, so element i of an array meets slot i. The second spellings follow
  // behind them, where the length check above keeps an array from reaching.
  for (std::size_t i = 0; i < slots.size(); ++i) add(i, slots[i].key);
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (!slots[i].alt.empty()) add(i, slots[i].alt);
  VARU_TRY_VOID(json::read_record(v, {.name = name}, std::span<const json::Field>(fields)));
  // Runs after the whole record is read, so a value of the wrong type is reported before a missing
  // field. Of several missing fields the first in declared order is named.
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i].required && !seen[i])
      return json::fail(v.error_at_end(fmt::format("missing field `{}`", slots[i].key)));
  return {};
}

using ReadInto = std::function<ReadStatus(const Value&)>;

// A text; null fails.
ReadInto text(std::string& out) {
  // The reader returned holds a reference to `out`, as do those below. The record must stay where
  // it is until `read_slots` is done, which holds for the local records read here.
  return [&out](const Value& v) -> ReadStatus {
    out = VARU_TRY(v.string());
    return {};
  };
}
// A text; null reads as empty.
ReadInto text_or_empty(std::string& out) {
  return [&out](const Value& v) -> ReadStatus {
    out = v.is_null() ? std::string() : VARU_TRY(v.string());
    return {};
  };
}
// A text or absent (null).
ReadInto optional_text(std::optional<std::string>& out) {
  return [&out](const Value& v) -> ReadStatus {
    if (v.is_null())
      out.reset();
    else
      out = VARU_TRY(v.string());
    return {};
  };
}
// With `null_is_false` a null counts as false, as for the `pinned` of news. Without it null goes
// to the boolean reader like any other value, as for the `comingSoon` of games.
ReadInto flag(bool& out, bool null_is_false) {
  return [&out, null_is_false](const Value& v) -> ReadStatus {
    out = null_is_false && v.is_null() ? false : VARU_TRY(v.boolean());
    return {};
  };
}
// Keeps "not given" apart from false, which `clean_varu_game` relies on: only an explicit false
// clears the addresses.
ReadInto optional_flag(std::optional<bool>& out) {
  return [&out](const Value& v) -> ReadStatus {
    if (v.is_null())
      out.reset();
    else
      out = VARU_TRY(v.boolean());
    return {};
  };
}
// Turns a reader that returns a value into one that stores it. When the reader fails, `out` keeps
// the value it had.
template <class T, class F>
ReadInto with(T& out, F reader) {
  return [&out, reader](const Value& v) -> ReadStatus {
    out = VARU_TRY(reader(v));
    return {};
  };
}

// Only the title must be given. `text` may be left out, in which case it stays empty, but null
// isn't accepted for it.
Read<GameFeature> read_game_feature(const Value& v) {
  GameFeature f;
  VARU_TRY_VOID(read_slots(v, "GameFeature",
                           {{"title", "", true, text(f.title)},
                            {"text", "", false, text(f.text)},
                            {"imageUrl", "", false, optional_text(f.image_url)}}));
  return f;
}

Read<GameMode> read_game_mode(const Value& v) {
  GameMode m;
  VARU_TRY_VOID(read_slots(v, "GameMode",
                           {{"name", "", true, text(m.name)},
                            {"text", "", false, text(m.text)},
                            {"address", "", false, optional_text(m.address)}}));
  return m;
}

// Strict, unlike `next_of`: the first element that fails to read fails the whole list, and with it
// the record that holds it.
template <class T>
Read<std::vector<T>> read_all(const Value& v, Read<T> (*reader)(const Value&)) {
  const auto elements = VARU_TRY(v.array());
  std::vector<T> out;
  out.reserve(elements.size());
  for (const Value& el : elements) out.push_back(VARU_TRY(reader(el)));
  return out;
}

// The name an enumeration value is given by: none for null.
Read<std::optional<std::string>> enumeration_name(const Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (v.is_string()) return std::optional<std::string>(VARU_TRY(v.string()));
  // The map form carries the name as its only key: {"game": null} gives "game", while {"game": 1}
  // or a second key fails.
  if (v.is_object()) {
    const auto members = VARU_TRY(v.object());
    if (members.size() != 1) return json::fail(v.invalid_value("map with a single key"));
    if (!members[0].value().is_null()) return json::fail(members[0].value().invalid_type("unit"));
    return std::optional<std::string>(std::string(members[0].key));
  }
  return json::fail(v.invalid_type("string or map"));
}

// A rough test of length and first character, not of the date itself: "2024-01-01" passes,
// "yesterday" doesn't.
bool is_timestamp_text(std::string_view text) {
  return !text.empty() && text.size() <= 40 && text[0] >= '0' && text[0] <= '9';
}

bool is_server_address(std::string_view text) { return parse_server_address(text).has_value(); }

// A link that isn't https becomes absent; the record that carries it is kept.
void keep_https(std::optional<std::string>& link) {
  if (link && !core::is_https_url(*link)) link.reset();
}

void keep_timestamp(std::optional<std::string>& text) {
  if (text && !is_timestamp_text(*text)) text.reset();
}

// "1.21.1" passes, "1.21 beta" fails because of the space. The limit of 32 is in bytes.
bool is_game_version(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  return std::ranges::all_of(text, [](char c) { return base::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// The lengths count the "#": "#fff" has 4 characters, "#404fff" has 7. Testing the length first
// also makes reading `text[0]` valid for an empty text.
bool is_accent(std::string_view text) {
  if ((text.size() != 4 && text.size() != 7) || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return base::hex_digit_value(c) >= 0; });
}

// An id trimmed at both ends: kept when 1 to 64 bytes.
bool clean_id(std::string& id) {
  // The id is replaced by its trimmed form before it is measured, even when the answer is false;
  // callers then drop the record.
  id = std::string(core::trim_unicode(id));
  return !id.empty() && id.size() <= 64;
}

// A game id trimmed and lower-cased; absent unless that is a slug.
void clean_game_id(std::optional<std::string>& game_id) {
  if (!game_id) return;
  // Lower-casing comes before the slug test, which knows no capitals: " SkyWars " becomes
  // "skywars", while "sky wars" is dropped for its inner space.
  std::string cleaned = base::lower_ascii(core::trim_unicode(*game_id));
  if (is_slug(cleaned))
    game_id = std::move(cleaned);
  else
    game_id.reset();
}

template <class T>
void keep_first(std::vector<T>& list, std::size_t n) {
  // Only ever shortens: `resize` on a shorter list would add empty entries.
  if (list.size() > n) list.resize(n);
}

// Gives the next usable record. An empty result means that the elements are used up, not that one
// of them was bad.
template <class T>
std::optional<T> next_of(ListCursor& cursor, Read<T> (*reader)(const Value&), std::optional<T> (*clean)(T)) {
  while (cursor.next < cursor.elements.size()) {
    // The cursor moves on before the outcome is known, so a bad element is passed once and the
    // loop is sure to end.
    auto read = reader(cursor.elements[cursor.next++]);
    if (!read) continue;
    if (auto cleaned = clean(std::move(*read))) return cleaned;
  }
  return std::nullopt;
}

}  // namespace

std::string_view name_of(NewsCategory c) {
  // Indexed by the enumerator's value, so the names must stand in the order of the enumerators.
  static constexpr std::array<std::string_view, 4> kNames{"varu", "launcher", "minecraft", "game"};
  return kNames[static_cast<std::size_t>(c)];
}
std::string_view name_of(NewsKind k) { return k == NewsKind::News ? "news" : "changelog"; }
std::string_view name_of(StoreKind k) {
  // The same rule as above: a new kind needs its name at the matching place.
  static constexpr std::array<std::string_view, 5> kNames{"varuns", "subscription", "game", "cosmetic", "other"};
  return kNames[static_cast<std::size_t>(k)];
}

namespace {

// Names matched with case; "varun" and "cosmetics" are also read.
std::optional<NewsCategory> news_category_from_name(std::string_view name) {
  // Compares with the names used for writing, so the two directions can't drift apart. A category
  // missing from this list could be written but not read back.
  for (const auto c : {NewsCategory::Varu, NewsCategory::Launcher, NewsCategory::Minecraft, NewsCategory::Game})
    if (name_of(c) == name) return c;
  return std::nullopt;
}
std::optional<NewsKind> news_kind_from_name(std::string_view name) {
  if (name == "news") return NewsKind::News;
  if (name == "changelog") return NewsKind::Changelog;
  return std::nullopt;
}
// `Other` for any unknown name.
StoreKind store_kind_from_name(std::string_view name) {
  // The two extra spellings are only read; such items are written back as "varuns" and "cosmetic".
  if (name == "varun") return StoreKind::Varuns;
  if (name == "cosmetics") return StoreKind::Cosmetic;
  for (const auto k : {StoreKind::Varuns, StoreKind::Subscription, StoreKind::Game, StoreKind::Cosmetic})
    if (name_of(k) == name) return k;
  return StoreKind::Other;
}

}  // namespace

// The test for game ids throughout this code. The empty text is no slug; "_" and "-" may stand
// anywhere, even alone.
bool is_slug(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  return std::ranges::all_of(
      text, [](char c) { return base::is_ascii_lower(c) || base::is_ascii_digit(c) || c == '_' || c == '-'; });
}

namespace {

// A string as it is; a number as its digits when it is an integer of 64
// bits, else in the shortest text that reads back.
Read<std::string> read_string_or_number(const Value& v) {
  switch (v.kind()) {
    case json::Kind::String: return v.string();
    case json::Kind::Integer:
      // The signed range is tried first, and its failure is dropped in favour of the unsigned one:
      // -5 gives "-5", and 9223372036854775808, one above the signed maximum, is still read as
      // unsigned. An integer outside both ranges fails.
      if (auto s = v.sint(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64"))
        return fmt::format("{}", *s);
      return fmt::format("{}", VARU_TRY(v.uint(std::numeric_limits<std::uint64_t>::max(), "u64")));
    case json::Kind::Float: return fmt::format("{}", VARU_TRY(v.f64()));
    default: return json::fail(v.invalid_type("a string or a number"));
  }
}

// null gives the enumeration's null value (none for the category); a
// string or a one-key map with a null value names it.
Read<std::optional<NewsCategory>> read_news_category(const Value& v) {
  const auto name = VARU_TRY(enumeration_name(v));
  if (!name) return std::optional<NewsCategory>();
  if (auto c = news_category_from_name(*name)) return std::optional<NewsCategory>(*c);
  // An unknown category fails the item, so `next_of` skips it. No category at all is accepted and
  // settled later by `clean_news_item`.
  return json::fail(v.error(fmt::format("unknown variant `{}`", *name)));
}

Read<NewsKind> read_news_kind(const Value& v) {
  const auto name = VARU_TRY(enumeration_name(v));
  // Null means ordinary news here, so the kind needs no absent state; an unknown name still fails.
  if (!name) return NewsKind::News;
  if (auto k = news_kind_from_name(*name)) return *k;
  return json::fail(v.error(fmt::format("unknown variant `{}`", *name)));
}

Read<StoreKind> read_store_kind(const Value& v) {
  const auto name = VARU_TRY(enumeration_name(v));
  // More lenient than the two readers above: an unknown name or null gives `Other`, and only a
  // value of the wrong shape fails.
  return name ? store_kind_from_name(*name) : StoreKind::Other;
}

// null gives 0; a signed 64-bit integer written without fraction or exponent.
Read<std::int64_t> read_store_order(const Value& v) {
  if (v.is_null()) return std::int64_t{0};
  return v.sint(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

// A list of cards or modes; every element must read.
Read<std::vector<GameFeature>> read_game_features(const Value& v) { return read_all(v, &read_game_feature); }
Read<std::vector<GameMode>> read_game_modes(const Value& v) { return read_all(v, &read_game_mode); }

}  // namespace

// The order of the slots is also the order of the array form, so moving or inserting one changes
// what arrays mean. `gameVersion` is required and 11th, so an array needs at least 11 elements.
// Bad values such as a malformed accent still pass here and are left to `clean_varu_game`.
Read<VaruGame> read_varu_game(const Value& v) {
  VaruGame g;
  VARU_TRY_VOID(read_slots(
      v, "VaruGame",
      {{"id", "", true, text(g.id)},
       {"name", "", true, text(g.name)},
       {"tagline", "", false, text(g.tagline)},
       {"address", "", false, text(g.address)},
       {"accent", "", false, text(g.accent)},
       {"artUrl", "", false, optional_text(g.art_url)},
       {"logoUrl", "", false, optional_text(g.logo_url)},
       {"iconUrl", "", false, optional_text(g.icon_url)},
       {"websiteUrl", "", false, optional_text(g.website_url)},
       {"tags", "", false, with(g.tags, [](const Value& t) { return json::read_as<std::vector<std::string>>(t); })},
       {"gameVersion", "", true, text(g.game_version)},
       {"comingSoon", "", false, flag(g.coming_soon, false)},
       {"description", "", false, optional_text(g.description)},
       {"features", "", false, with(g.features, read_game_features)},
       {"modes", "", false, with(g.modes, read_game_modes)},
       {"addressVerified", "", false, optional_flag(g.address_verified)},
       {"latestUpdateAt", "latest_update_at", false, optional_text(g.latest_update_at)},
       {"newUntil", "new_until", false, optional_text(g.new_until)}}));
  return g;
}

// `tag`, also spelled `source`, is read only to help `clean_news_item` find a category. Null is
// fine for `summary`, `body` and `pinned`, but not for `title` or `publishedAt`.
Read<NewsItem> read_news_item(const Value& v) {
  NewsItem n;
  VARU_TRY_VOID(read_slots(v, "NewsItem",
                           {{"id", "", true, with(n.id, read_string_or_number)},
                            {"category", "", false, with(n.category, read_news_category)},
                            {"gameId", "game_id", false, optional_text(n.game_id)},
                            {"kind", "", false, with(n.kind, read_news_kind)},
                            {"version", "", false, optional_text(n.version)},
                            {"title", "", true, text(n.title)},
                            {"summary", "", false, text_or_empty(n.summary)},
                            {"body", "", false, text_or_empty(n.body)},
                            {"imageUrl", "image_url", false, optional_text(n.image_url)},
                            {"url", "", false, optional_text(n.url)},
                            {"pinned", "", false, flag(n.pinned, true)},
                            {"publishedAt", "published_at", true, text(n.published_at)},
                            {"updatedAt", "updated_at", false, optional_text(n.updated_at)},
                            {"tag", "source", false, optional_text(n.tag)}}));
  return n;
}

// Title, link and id must be given. The other fields have a value to fall back on or may be
// absent, and null is accepted for each of them.
Read<StoreItem> read_store_item(const Value& v) {
  StoreItem s;
  VARU_TRY_VOID(read_slots(v, "StoreItem",
                           {{"id", "", true, with(s.id, read_string_or_number)},
                            {"title", "", true, text(s.title)},
                            {"subtitle", "", false, text_or_empty(s.subtitle)},
                            {"imageUrl", "image_url", false, optional_text(s.image_url)},
                            {"priceLabel", "price_label", false, text_or_empty(s.price_label)},
                            {"kind", "", false, with(s.kind, read_store_kind)},
                            {"gameId", "game_id", false, optional_text(s.game_id)},
                            {"url", "", true, text(s.url)},
                            {"order", "", false, with(s.order, read_store_order)}}));
  return s;
}

std::optional<VaruGame> clean_varu_game(VaruGame g) {
  // True only for an explicit false; an absent flag leaves the addresses alone. This must come
  // before the address check: an unverified malformed address is emptied here and the game stays
  // as coming soon, whereas the check below would drop it.
  if (g.address_verified == false) {
    g.address.clear();
    for (auto& mode : g.modes) mode.address.reset();
  }
  // An empty address is allowed, a malformed one costs the whole game.
  if (!g.address.empty() && !is_server_address(g.address)) return std::nullopt;
  if (!is_game_version(g.game_version) || !is_slug(g.id) || core::is_unicode_blank(g.name)) return std::nullopt;
  // A game without an address can't be joined, so it counts as coming soon whatever the service
  // said.
  if (g.address.empty()) g.coming_soon = true;
  if (!is_accent(g.accent)) g.accent = "#404fff";
  for (auto* link : {&g.art_url, &g.logo_url, &g.icon_url, &g.website_url}) keep_https(*link);
  // Bad tags go before the list is cut, so they take none of the eight places: with 3 blank tags
  // among 10, all 7 others stay. Features and modes below follow the same order.
  std::erase_if(g.tags, [](const std::string& t) { return core::is_unicode_blank(t) || t.size() > 32; });
  keep_first(g.tags, 8);
  if (g.description && core::is_unicode_blank(*g.description)) g.description.reset();
  std::erase_if(g.features, [](const GameFeature& f) { return core::is_unicode_blank(f.title); });
  keep_first(g.features, 12);
  for (auto& f : g.features) keep_https(f.image_url);
  std::erase_if(g.modes, [](const GameMode& m) { return core::is_unicode_blank(m.name); });
  keep_first(g.modes, 12);
  // Milder than for the game's own address: a mode with a malformed one stays in the list without
  // it.
  for (auto& m : g.modes)
    if (m.address && !is_server_address(*m.address)) m.address.reset();
  keep_timestamp(g.latest_update_at);
  keep_timestamp(g.new_until);
  return g;
}

std::optional<NewsItem> clean_news_item(NewsItem n) {
  if (!clean_id(n.id)) return std::nullopt;
  if (core::is_unicode_blank(n.title) || !is_timestamp_text(n.published_at)) return std::nullopt;
  clean_game_id(n.game_id);
  // Taken out in every case, also when a category was given, so a cleaned item never carries a
  // tag.
  const std::optional<std::string> tag = std::exchange(n.tag, std::nullopt);
  // Without a category the tag decides: " SkyWars " becomes "skywars", which is a slug, so the
  // item belongs to that game. "sky wars" is no slug and falls to `Varu`, as does a missing tag.
  if (!n.category) {
    const std::string name = tag ? base::lower_ascii(core::trim_unicode(*tag)) : std::string("varu");
    if (name == "launcher")
      n.category = NewsCategory::Launcher;
    else if (name == "minecraft")
      n.category = NewsCategory::Minecraft;
    else if (name != "varu" && is_slug(name)) {
      n.category = NewsCategory::Game;
      // A `gameId` sent by the service wins over the one derived from the tag.
      if (!n.game_id) n.game_id = name;
    } else {
      n.category = NewsCategory::Varu;
    }
  }
  // Reached when the service named the category "game" but gave no usable id. After this line an
  // item of category `Game` is sure to have one.
  if (n.category == NewsCategory::Game && !n.game_id) n.category = NewsCategory::Varu;
  // An unusable version is dropped without costing the item; the limit of 32 bytes applies after
  // trimming.
  if (n.version) {
    std::string trimmed(core::trim_unicode(*n.version));
    if (trimmed.empty() || trimmed.size() > 32)
      n.version.reset();
    else
      n.version = std::move(trimmed);
  }
  // Too long a body is emptied and not cut, so no half text is shown; the title and summary
  // remain.
  if (n.body.size() > 200'000) n.body.clear();
  keep_https(n.url);
  keep_https(n.image_url);
  keep_timestamp(n.updated_at);
  return n;
}

std::optional<StoreItem> clean_store_item(StoreItem s) {
  if (!clean_id(s.id)) return std::nullopt;
  // The link is essential to a store item, so one that isn't https drops the item, while a bad
  // image link below costs only the image.
  if (core::is_unicode_blank(s.title) || !core::is_https_url(s.url)) return std::nullopt;
  keep_https(s.image_url);
  // Must precede the kind check, which looks at the cleaned id: an item of kind "game" with the id
  // "Sky Wars!" loses the id and becomes `Other`.
  clean_game_id(s.game_id);
  if (s.kind == StoreKind::Game && !s.game_id) s.kind = StoreKind::Other;
  return s;
}

std::optional<VaruGame> next_varu_game(ListCursor& cursor) {
  return next_of(cursor, &read_varu_game, &clean_varu_game);
}
std::optional<NewsItem> next_news_item(ListCursor& cursor) {
  return next_of(cursor, &read_news_item, &clean_news_item);
}
// `wanted` is used up by calls, not by elements: with 2 left, two more calls search the list
// however many bad elements they skip, and a third returns nothing without moving the cursor. A
// call that finds the list at its end uses one up as well.
std::optional<StoreItem> next_store_item(ListCursor& cursor, std::size_t& wanted) {
  if (wanted == 0) return std::nullopt;
  --wanted;
  return next_of(cursor, &read_store_item, &clean_store_item);
}

// `addressVerified` isn't written: for a cleaned game an explicit false has already become empty
// addresses, so reading the text back gives the same outcome.
nlohmann::ordered_json write_varu_game(const VaruGame& g) {
  nlohmann::ordered_json out = {
      {"id", g.id}, {"name", g.name}, {"tagline", g.tagline}, {"address", g.address}, {"accent", g.accent}};
  core::json::put(out, "artUrl", g.art_url, core::json::Absent::Omit);
  core::json::put(out, "logoUrl", g.logo_url, core::json::Absent::Omit);
  core::json::put(out, "iconUrl", g.icon_url, core::json::Absent::Omit);
  core::json::put(out, "websiteUrl", g.website_url, core::json::Absent::Omit);
  out["tags"] = g.tags;
  out["gameVersion"] = g.game_version;
  if (g.coming_soon) out["comingSoon"] = true;
  core::json::put(out, "description", g.description, core::json::Absent::Omit);
  if (!g.features.empty()) {
    // The reference points into `out` and holds only until another key is added, since an ordered
    // object may move its members when it grows. It is used up before the next key is written.
    auto& features = out["features"] = nlohmann::ordered_json::array();
    for (const auto& f : g.features) {
      nlohmann::ordered_json card = {{"title", f.title}, {"text", f.text}};
      core::json::put(card, "imageUrl", f.image_url, core::json::Absent::Omit);
      features.push_back(std::move(card));
    }
  }
  if (!g.modes.empty()) {
    auto& modes = out["modes"] = nlohmann::ordered_json::array();
    for (const auto& m : g.modes) {
      nlohmann::ordered_json mode = {{"name", m.name}, {"text", m.text}};
      core::json::put(mode, "address", m.address, core::json::Absent::Omit);
      modes.push_back(std::move(mode));
    }
  }
  core::json::put(out, "latestUpdateAt", g.latest_update_at, core::json::Absent::Omit);
  core::json::put(out, "newUntil", g.new_until, core::json::Absent::Omit);
  return out;
}

nlohmann::ordered_json write_news_item(const NewsItem& n) {
  // A single key and value inside the outer braces makes an object with one member, to which the
  // rest is added in writing order.
  nlohmann::ordered_json out = {{"id", n.id}};
  // Unlike the other optional fields, an absent category is written as null, which the reader
  // takes as none. Cleaned items have a category, so this concerns only items that skipped the
  // cleaning.
  out["category"] = n.category ? nlohmann::ordered_json(name_of(*n.category)) : nlohmann::ordered_json();
  core::json::put(out, "gameId", n.game_id, core::json::Absent::Omit);
  out["kind"] = name_of(n.kind);
  core::json::put(out, "version", n.version, core::json::Absent::Omit);
  out["title"] = n.title;
  out["summary"] = n.summary;
  // Left out when empty, which includes bodies emptied for their length; a missing body reads back
  // as empty.
  if (!n.body.empty()) out["body"] = n.body;
  core::json::put(out, "imageUrl", n.image_url, core::json::Absent::Omit);
  core::json::put(out, "url", n.url, core::json::Absent::Omit);
  if (n.pinned) out["pinned"] = true;
  out["publishedAt"] = n.published_at;
  core::json::put(out, "updatedAt", n.updated_at, core::json::Absent::Omit);
  return out;
}

nlohmann::ordered_json write_store_item(const StoreItem& s) {
  nlohmann::ordered_json out = {{"id", s.id}, {"title", s.title}, {"subtitle", s.subtitle}};
  core::json::put(out, "imageUrl", s.image_url, core::json::Absent::Omit);
  out["priceLabel"] = s.price_label;
  // Writes the main name of the kind, so an unknown kind that was read as `Other` comes out as
  // "other".
  out["kind"] = name_of(s.kind);
  core::json::put(out, "gameId", s.game_id, core::json::Absent::Omit);
  out["url"] = s.url;
  out["order"] = s.order;
  return out;
}

}  // namespace varu::online
