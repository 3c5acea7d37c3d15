// The entries of the maker's three lists: the games the launcher can play
// (`VaruGame` with its cards and modes), the news and the store. Each entry
// is read from one JSON value (an object by key, or an array by position)
// and then cleaned; an entry that doesn't read or that its cleaning rejects
// is dropped on its own, silently, and the rest of the list stays. The
// `next_*` readers walk a list that way; the `write_*` forms are what the
// cache files and the command answers hold.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/document.h"

namespace varu::online {

enum class NewsCategory { Varu, Launcher, Minecraft, Game };
enum class NewsKind { News, Changelog };
enum class StoreKind { Varuns, Subscription, Game, Cosmetic, Other };

std::string_view name_of(NewsCategory c);
std::string_view name_of(NewsKind k);
std::string_view name_of(StoreKind k);

struct GameFeature {
  std::string title;
  std::string text;
  std::optional<std::string> image_url;
  bool operator==(const GameFeature&) const = default;
};

struct GameMode {
  std::string name;
  std::string text;
  std::optional<std::string> address;
  bool operator==(const GameMode&) const = default;
};

struct VaruGame {
  std::string id;
  std::string name;
  std::string tagline;
  std::string address;  // empty when the game has none
  std::string accent;
  std::optional<std::string> art_url;
  std::optional<std::string> logo_url;
  std::optional<std::string> icon_url;
  std::optional<std::string> website_url;
  std::vector<std::string> tags;
  std::string game_version;
  bool coming_soon = false;
  std::optional<std::string> description;
  std::vector<GameFeature> features;
  std::vector<GameMode> modes;
  std::optional<bool> address_verified;  // read, never written
  std::optional<std::string> latest_update_at;
  std::optional<std::string> new_until;
  bool operator==(const VaruGame&) const = default;
};

struct NewsItem {
  std::string id;
  std::optional<NewsCategory> category;
  std::optional<std::string> game_id;
  NewsKind kind = NewsKind::News;
  std::optional<std::string> version;
  std::string title;
  std::string summary;
  std::string body;
  std::optional<std::string> image_url;
  std::optional<std::string> url;
  bool pinned = false;
  std::string published_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> tag;  // the older form of the category; cleaning takes it out
  bool operator==(const NewsItem&) const = default;
};

struct StoreItem {
  std::string id;
  std::string title;
  std::string subtitle;
  std::optional<std::string> image_url;
  std::string price_label;
  StoreKind kind = StoreKind::Other;
  std::optional<std::string> game_id;
  std::string url;
  std::int64_t order = 0;
  bool operator==(const StoreItem&) const = default;
};

// Readers of one value, before cleaning. Errors carry the reader's text
// ("missing field `name`", "duplicate field `updatedAt`", ...), which goes
// no further than the caller that drops the entry.
core::json::Read<VaruGame> read_varu_game(const core::json::Value& v);
core::json::Read<NewsItem> read_news_item(const core::json::Value& v);
core::json::Read<StoreItem> read_store_item(const core::json::Value& v);

// The cleaning steps: the entry normalised, or none when it is rejected.
std::optional<VaruGame> clean_varu_game(VaruGame game);
std::optional<NewsItem> clean_news_item(NewsItem item);
std::optional<StoreItem> clean_store_item(StoreItem item);

// A pass over the elements of one JSON array.
struct ListCursor {
  std::vector<core::json::Value> elements;
  std::size_t next = 0;
};
// The next element that reads and survives cleaning; none at the end.
std::optional<VaruGame> next_varu_game(ListCursor& cursor);
std::optional<NewsItem> next_news_item(ListCursor& cursor);
// Also counts down `wanted`; at zero it gives none without moving on.
std::optional<StoreItem> next_store_item(ListCursor& cursor, std::size_t& wanted);

// The written forms, keys in the order the command answers give them.
nlohmann::ordered_json write_varu_game(const VaruGame& game);
nlohmann::ordered_json write_news_item(const NewsItem& item);
nlohmann::ordered_json write_store_item(const StoreItem& item);

// 1 to 32 bytes of a-z, 0-9, "_" and "-".
bool is_slug(std::string_view text);

}  // namespace varu::online
