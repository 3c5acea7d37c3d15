/*
 * Turns the directory's JSON for one server into a TrackedServer or ServerDetail, and writes those
 * out again as JSON with camelCase keys. Reading has two steps: read_raw copies the members into a
 * RawServer and fails on a wrong type, then convert_tracked_server cleans the values one by one
 * and gives nothing when the id or address is unusable. decode_server_detail runs the same two
 * steps and then takes the detail members from the same RawServer. Because a RawServer holds views
 * into the parsed document, conversion has to finish while that document is alive.
 */
#include "online/minetric/server_record.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "core/json/record.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"
#include "online/minetric/fetch_kind.h"
#include "online/server_address.h"

namespace varu::online {

namespace {

namespace json = core::json;

// True for an empty string, so callers check the length themselves.
bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool tag_char(char c) { return base::is_ascii_lower(c) || base::is_ascii_digit(c) || c == '-'; }
bool flag_char(char c) { return base::is_ascii_lower(c) || c == '_'; }

std::optional<std::string> https_only(std::optional<std::string> url) {
  if (url && !url->starts_with("https://")) return std::nullopt;
  return url;
}

// Looks only at the length and the first character and does not parse a date:
// "2026-01-02T03:04:05Z" passes as it came, "yesterday" gives nothing.
std::optional<std::string> timestamp_text(const std::optional<std::string>& s) {
  if (!s || s->empty() || s->size() > 40 || !((*s)[0] >= '0' && (*s)[0] <= '9')) return std::nullopt;
  return s;
}

// The wire record; the any-value fields stay views into the document.
struct RawServer {
  std::optional<std::string> id, name, address, join;
  std::optional<std::string> page_url, icon_url, website, region, country, version, motd, read_at;
  std::optional<std::string> description, discord, store, banner_url;
  std::optional<std::vector<std::string>> languages, tags, flags;
  std::optional<bool> verified, online;
  std::optional<double> players, max_players, peak_24h, change_24h, rank;
  // The inner optional keeps a null hour as a gap, so the hours after it do not shift.
  std::optional<std::vector<std::optional<double>>> hourly_24h;
  // Kept as raw values because their shape may vary between string, list and object. A typed field
  // would fail the whole read on a shape it did not expect.
  std::optional<json::Value> versions, version_range, supported_versions, media, gallery;
  // Filled from the nested "record" and "uptime" objects, not from members of the server object
  // itself.
  std::optional<double> record_peak, uptime_d1, uptime_d7, uptime_d30;
  std::optional<std::string> record_at;
};

// Accepts a value of whatever type and leaves the choice to the converter. `out` is captured by
// reference, so it must outlive the returned field. A JSON null is stored as a null value rather
// than left unset, which media_items has to allow for.
json::Field any_value(std::string_view key, std::optional<json::Value>& out) {
  return json::custom(key, [&out](const json::Value& v) -> json::ReadStatus {
    out = v;
    return {};
  });
}

// Null is accepted by hand here and leaves both fields unset; another non-object, such as [],
// fails the read.
json::ReadStatus read_record_member(const json::Value& v, RawServer& r) {
  if (v.is_null()) return {};
  return json::read_record(v, {.name = "RawRecord", .positional = false},
                           {json::field("peak", r.record_peak), json::field("at", r.record_at)});
}

// Treats null like read_record_member does. A wrong type inside, such as "d1":"x", fails the whole
// server, not just this figure.
json::ReadStatus read_uptime_member(const json::Value& v, RawServer& r) {
  if (v.is_null()) return {};
  return json::read_record(v, {.name = "RawUptime", .positional = false},
                           {json::field("d1", r.uptime_d1), json::field("d7", r.uptime_d7),
                            json::field("d30", r.uptime_d30)});
}

// Shared by read_tracked_server and decode_server_detail, so the detail members are type-checked
// in both: a numeric "description" also fails a plain entry, although the entry never uses it.
json::ReadStatus read_raw(const json::Value& v, RawServer& r) {
  return json::read_record(
      v, {.name = "RawServer", .positional = false},
      {
          json::field("id", r.id),
          json::field("name", r.name),
          json::field("address", r.address),
          json::field("join", r.join),
          json::field("page_url", r.page_url),
          json::field("icon_url", r.icon_url),
          json::field("website", r.website),
          json::field("languages", r.languages),
          json::field("region", r.region),
          json::field("country", r.country),
          json::field("tags", r.tags),
          json::field("verified", r.verified),
          json::field("flags", r.flags),
          json::field("online", r.online),
          json::field("players", r.players),
          json::field("max_players", r.max_players),
          json::field("version", r.version),
          json::field("motd", r.motd),
          json::field("peak_24h", r.peak_24h),
          json::field("change_24h", r.change_24h),
          json::field("hourly_24h", r.hourly_24h),
          json::field("read_at", r.read_at),
          json::field("rank", r.rank),
          json::field("description", r.description),
          json::field("discord", r.discord),
          json::field("store", r.store),
          json::field("banner_url", r.banner_url),
          any_value("versions", r.versions),
          any_value("version_range", r.version_range),
          any_value("supported_versions", r.supported_versions),
          any_value("media", r.media),
          any_value("gallery", r.gallery),
          json::custom("record", [&r](const json::Value& rec) { return read_record_member(rec, r); }),
          json::custom("uptime", [&r](const json::Value& up) { return read_uptime_member(up, r); }),
      });
}

// Keys are tried in the order given, and a key with a non-string value is passed over. An empty
// string counts as found and ends the search.
std::optional<std::string> first_string(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (auto v = object.find(key); v && v->is_string()) return v->string().value_or("");
  return std::nullopt;
}

// Flattens the three accepted shapes into one text, uncleaned. An empty result is fine, since
// clean_text turns it into nothing and version_range then tries the next source.
std::optional<std::string> range_candidate(const std::optional<json::Value>& source) {
  if (!source) return std::nullopt;
  const json::Value& v = *source;
  if (v.is_string()) return v.string().value_or("");
  if (v.is_array()) {
    std::string out;
    for (const json::Value& el : v.array().value_or(std::vector<json::Value>{})) {
      // Non-strings are skipped without failing: ["1.20",5,"1.21"] gives "1.20 1.21".
      if (!el.is_string()) continue;
      if (!out.empty()) out += ' ';
      out += el.string().value_or("");
    }
    return out;
  }
  if (v.is_object()) {
    // {"from":"1.8","to":"1.21"} gives "1.8 - 1.21". With one end only, that end stands alone, so
    // {"max":"1.21"} gives "1.21".
    auto low = first_string(v, {"min", "from", "oldest", "lowest"});
    auto high = first_string(v, {"max", "to", "newest", "highest"});
    if (low && high) return *low + " - " + *high;
    return low ? *low : high.value_or("");
  }
  return std::nullopt;
}

// The order of the list is the order of preference. Cleaning happens inside the loop so that a
// source which is present but blank, such as "version_range":"", does not hide a usable
// "versions".
std::optional<std::string> version_range(const RawServer& r) {
  for (const auto* source : {&r.version_range, &r.versions, &r.supported_versions})
    if (auto text = clean_text(range_candidate(*source), 120, false)) return text;
  return std::nullopt;
}

// Keeps at most two lines. The cut comes after cleaning, when carriage returns are already gone:
// "one\r\ntwo\r\nthree" becomes "one\ntwo\nthree" and then "one\ntwo".
std::optional<std::string> motd_lines(const std::optional<std::string>& motd) {
  auto text = clean_text(motd, 300, true);
  if (!text) return text;
  const std::size_t first = text->find('\n');
  if (first == std::string::npos) return text;
  const std::size_t second = text->find('\n', first + 1);
  if (second != std::string::npos) text->resize(second);
  return text;
}

// The range check has to come before the cast, since converting an out-of-range double to an
// integer is undefined. Halves round away from zero: -2.5 gives -3, while 1e9 itself is refused.
std::optional<std::int64_t> change_value(std::optional<double> v) {
  if (!v || !std::isfinite(*v) || std::fabs(*v) >= 1e9) return std::nullopt;
  return static_cast<std::int64_t>(std::round(*v));
}

}  // namespace

std::optional<std::string> clean_text(const std::optional<std::string>& text, std::size_t max_chars,
                                      bool keep_line_feeds) {
  if (!text) return std::nullopt;
  std::string out;
  std::size_t kept = 0;
  // The limit counts kept characters, not bytes, and dropped control characters do not use it up.
  for (std::size_t pos = 0; pos < text->size() && kept < max_chars;) {
    const auto step = core::utf8_decode_at(*text, pos);
    // A step of at least one byte guarantees that the loop ends, even on bytes that do not decode.
    const std::size_t len = step.length == 0 ? 1 : step.length;
    const char32_t c = step.ok ? step.code_point : U'\uFFFD';
    if (!core::unicode_control(c) || (c == '\n' && keep_line_feeds)) {
      // Well-formed characters are copied byte for byte; an ill-formed sequence becomes U+FFFD, so
      // the result can go into JSON, which needs valid UTF-8.
      if (step.ok)
        out.append(*text, pos, len);
      else
        core::utf8_append(out, c);
      ++kept;
    }
    pos += len;
  }
  // Trimming follows the cut, so leading spaces count toward the limit: "   abc" with a limit of 4
  // is cut to "   a" and gives "a".
  std::string trimmed(core::trim_unicode(out));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> clean_web_url(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Spaces around the link are forgiven, but one inside it fails the check below. The 300-byte
  // limit applies to the trimmed text.
  const std::string_view trimmed = core::trim_unicode(*text);
  if (trimmed.size() > 300) return std::nullopt;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const auto step = core::utf8_decode_at(trimmed, pos);
    if (!step.ok) return std::nullopt;
    if (core::unicode_control(step.code_point) || core::unicode_space(step.code_point)) return std::nullopt;
    pos += step.length;
  }
  auto parts = core::parse_url_parts(trimmed);
  // The host check refuses forms such as "http:example.com", which have a web scheme but no host.
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::uint32_t> to_count(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  double v = *value;
  if (v == 0) v = 0;  // -0 counts as 0
  // The upper bound is tested before rounding: 4294967294.6 passes and rounds to 4294967295, while
  // 4294967295 itself is refused. Negative values are refused before rounding too, so -0.3 gives
  // nothing rather than 0.
  if (v < 0 || v >= 4294967295.0) return std::nullopt;
  return static_cast<std::uint32_t>(std::min(std::round(v), 4294967295.0));
}

namespace {

// Shared by the entry and the detail. Only the id and the address can refuse the record; the other
// members fall back, shrink or disappear on their own.
std::optional<TrackedServer> convert_tracked_server(const RawServer& r, std::string_view base_url) {
  const std::string id = r.id.value_or("");
  if (!is_server_id(id)) return std::optional<TrackedServer>();
  // "join" wins over "address", but a blank "join" counts as missing, so {"join":"
  // ","address":"b.example"} uses b.example.
  std::string address(core::trim_unicode(r.join.value_or("")));
  if (address.empty()) address = std::string(core::trim_unicode(r.address.value_or("")));
  if (address.empty() || address.size() > 255 || !parse_server_address(address)) return std::optional<TrackedServer>();

  TrackedServer s;
  s.id = id;
  // Must follow the address checks, because the address stands in for a name that is missing or
  // cleans to nothing.
  s.name = clean_text(r.name, 64, false).value_or(address);
  s.address = address;
  s.page_url = clean_web_url(r.page_url).value_or(std::string(base_url) + "/s/" + id);
  s.icon_url = https_only(clean_web_url(r.icon_url));
  s.website = clean_web_url(r.website);
  for (const auto& l : r.languages.value_or(std::vector<std::string>{}))
    if (s.languages.size() < 8 && l.size() == 2 && all_of(l, base::is_ascii_lower)) s.languages.push_back(l);
  if (r.region && r.region->size() >= 2 && r.region->size() <= 16 && all_of(*r.region, base::is_ascii_lower))
    s.region = r.region;
  if (r.country && r.country->size() == 2 && all_of(*r.country, base::is_ascii_upper)) s.country = r.country;
  for (const auto& t : r.tags.value_or(std::vector<std::string>{})) {
    // Counts accepted tags, so refused ones and repeats do not use up the ten places.
    if (s.tags.size() >= 10) break;
    std::string tag(core::trim_unicode(t));
    // Lowercasing comes before the character check and the duplicate search, so "PvP" and "pvp"
    // end up as one "pvp".
    std::transform(tag.begin(), tag.end(), tag.begin(), base::to_ascii_lower);
    if (tag.empty() || tag.size() > 32 || !all_of(tag, tag_char)) continue;
    if (std::find(s.tags.begin(), s.tags.end(), tag) == s.tags.end()) s.tags.push_back(std::move(tag));
  }
  s.verified = r.verified.value_or(false);
  for (const auto& f : r.flags.value_or(std::vector<std::string>{}))
    if (s.flags.size() < 8 && !f.empty() && f.size() <= 32 && all_of(f, flag_char)) s.flags.push_back(f);
  s.online = r.online.value_or(false);
  s.players = to_count(r.players);
  s.max_players = to_count(r.max_players);
  s.version = clean_text(r.version, 64, false);
  s.version_range = version_range(r);
  s.motd = motd_lines(r.motd);
  s.peak_24h = to_count(r.peak_24h);
  s.change_24h = change_value(r.change_24h);
  const auto hourly = r.hourly_24h.value_or(std::vector<std::optional<double>>{});
  // An unusable hour is stored as an empty slot instead of being skipped, so positions stay
  // aligned: [1,null,-1] gives 1 and two gaps. Hours past the 24th are ignored.
  for (std::size_t i = 0; i < hourly.size() && i < 24; ++i) s.hourly_24h.push_back(to_count(hourly[i]));
  s.read_at = timestamp_text(r.read_at);
  s.rank = to_count(r.rank);
  return std::optional<TrackedServer>(std::move(s));
}

// Clamps instead of dropping: 1.2 gives 1 and -0.2 gives 0. NaN has to be refused first, because
// std::clamp would pass it through.
std::optional<double> share(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return std::clamp(*v, 0.0, 1.0);
}

std::vector<MediaItem> media_items(const RawServer& r) {
  // "gallery" is used only when "media" is missing or null. An empty list or a wrong shape in
  // "media" still wins and yields no items.
  const std::optional<json::Value>& source = r.media && !r.media->is_null() ? r.media : r.gallery;
  std::vector<MediaItem> items;
  if (!source || !source->is_array()) return items;
  for (const json::Value& el : source->array().value_or(std::vector<json::Value>{})) {
    // The limit counts accepted items, so skipped elements do not use up places.
    if (items.size() >= 24) break;
    std::optional<std::string> url;
    if (el.is_string()) url = el.string().value_or("");
    else if (el.is_object()) url = first_string(el, {"url", "image_url", "src"});
    url = https_only(clean_web_url(url));
    // An element without a usable https link is dropped whole, whereas a bad thumbnail or title
    // below only leaves that member empty.
    if (!url) continue;
    MediaItem item{.url = *url};
    if (el.is_object()) {
      item.thumb_url = https_only(clean_web_url(first_string(el, {"thumb_url", "thumbnail_url", "thumb", "thumbnail"})));
      item.title = clean_text(first_string(el, {"title", "caption"}), 120, false);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// Keeps two outcomes apart: a malformed object returns an error, while a well-formed one without a
// usable id or address succeeds with an empty optional.
json::Read<std::optional<TrackedServer>> read_tracked_server(const json::Value& raw, std::string_view base_url) {
  RawServer r;
  VARU_TRY_VOID(read_raw(raw, r));
  return convert_tracked_server(r, base_url);
}

core::Result<ServerDetail> decode_server_detail(std::string_view body, std::string_view base_url) {
  // Filled inside the callback, where the views in RawServer are still valid. If it stays empty
  // after a successful read, the server was well formed but refused.
  std::optional<ServerDetail> detail;
  VARU_TRY_VOID(json::read_document(body, "Minetric's server", [&](const json::Value& v) -> json::ReadStatus {
    RawServer r;
    VARU_TRY_VOID(json::read_record(v, {.name = "RawDetail", .positional = false},
                                    {json::custom("server", [&r](const json::Value& s) { return read_raw(s, r); })}));
    auto entry = convert_tracked_server(r, base_url);
    // Returns success on purpose, so that the check after the read reports invalid data instead of
    // a JSON error. A body of {} takes this path too, since the untouched RawServer has no id.
    if (!entry) return {};
    ServerDetail d;
    d.server = std::move(*entry);
    d.description = clean_text(r.description, 5000, true);
    d.discord = clean_web_url(r.discord);
    d.store = clean_web_url(r.store);
    d.banner_url = https_only(clean_web_url(r.banner_url));
    d.media = media_items(r);
    d.record_peak = to_count(r.record_peak);
    d.record_at = timestamp_text(r.record_at);
    d.uptime_d1 = share(r.uptime_d1);
    d.uptime_d7 = share(r.uptime_d7);
    d.uptime_d30 = share(r.uptime_d30);
    detail = std::move(d);
    return {};
  }));
  if (!detail) return core::fail(core::CoreError::invalid_data("Minetric's server", "no id or address to join"));
  return std::move(*detail);
}

void write_change_24h(nlohmann::ordered_json& object, std::int64_t change) { object["change24h"] = change; }

nlohmann::ordered_json write_tracked_server(const TrackedServer& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // An empty optional leaves its key out instead of writing null. As ordered_json keeps insertion
  // order, the order of the statements below is the order of the output.
  const auto opt = [&j](const char* key, const auto& value) {
    if (value) j[key] = *value;
  };
  j["id"] = s.id;
  j["name"] = s.name;
  j["address"] = s.address;
  j["pageUrl"] = s.page_url;
  opt("iconUrl", s.icon_url);
  opt("website", s.website);
  j["languages"] = s.languages;
  opt("region", s.region);
  opt("country", s.country);
  j["tags"] = s.tags;
  j["verified"] = s.verified;
  j["flags"] = s.flags;
  j["online"] = s.online;
  opt("players", s.players);
  opt("maxPlayers", s.max_players);
  opt("version", s.version);
  opt("versionRange", s.version_range);
  opt("motd", s.motd);
  opt("peak24h", s.peak_24h);
  if (s.change_24h) write_change_24h(j, *s.change_24h);
  nlohmann::ordered_json hourly = nlohmann::ordered_json::array();
  // A default-built JSON value is null, so a gap is written as null and later hours keep their
  // index.
  for (const auto& h : s.hourly_24h) hourly.push_back(h ? nlohmann::ordered_json(*h) : nlohmann::ordered_json());
  j["hourly24h"] = std::move(hourly);
  opt("readAt", s.read_at);
  opt("rank", s.rank);
  return j;
}

nlohmann::ordered_json write_server_detail(const ServerDetail& d) {
  nlohmann::ordered_json j = write_tracked_server(d.server);
  // Takes the target as a parameter because it also fills the media items and the record object.
  const auto opt = [](nlohmann::ordered_json& into, const char* key, const auto& value) {
    if (value) into[key] = *value;
  };
  opt(j, "description", d.description);
  opt(j, "discord", d.discord);
  opt(j, "store", d.store);
  opt(j, "bannerUrl", d.banner_url);
  if (!d.media.empty()) {
    nlohmann::ordered_json media = nlohmann::ordered_json::array();
    for (const auto& m : d.media) {
      // A braced list of one key and value pair builds an object here, not an array.
      nlohmann::ordered_json item = {{"url", m.url}};
      opt(item, "thumbUrl", m.thumb_url);
      opt(item, "title", m.title);
      media.push_back(std::move(item));
    }
    j["media"] = std::move(media);
  }
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  opt(record, "peak", d.record_peak);
  opt(record, "at", d.record_at);
  j["record"] = std::move(record);
  nlohmann::ordered_json uptime = nlohmann::ordered_json::object();
  const auto share = [&uptime](const char* key, const std::optional<double>& v) {
    // A non-finite number is written as null, as JSON has no form for it. Details from
    // decode_server_detail hold only finite shares.
    if (v) uptime[key] = std::isfinite(*v) ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  };
  share("d1", d.uptime_d1);
  share("d7", d.uptime_d7);
  share("d30", d.uptime_d30);
  j["uptime"] = std::move(uptime);
  return j;
}

}  // namespace varu::online
