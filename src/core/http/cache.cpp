/*
 * Turns a URL into a body file and a side file, decides whether the stored copy may be used, and
 * otherwise asks the server and updates the files. `get_cached_erased` drives the rest: it reads
 * both files, tests the age, sends the conditional request and passes the body it settles on
 * through the caller's decode step. Nothing is kept in memory between calls; what one call leaves
 * for the next is on disk. A new body is decoded, then written, then its side file, and that order
 * must stay.
 */
#include "core/http/cache.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::core {

namespace {

constexpr std::string_view kTarget = "varu_core::http";

// One output character per input character (a non-ASCII character is one
// "_"), at most `limit` of them; "_" in front of an empty result or one that
// starts with ".".
std::string clean_segment(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < limit) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      bool keep = base::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_';
      out.push_back(keep ? static_cast<char>(c) : '_');
      ++pos;
    } else {
      out.push_back('_');
      pos += utf8_decode_at(text, pos).length;
    }
  }
  // Runs after the limit was applied, so the result can be `limit` + 1 characters: a 70-character
  // name starting with "." gives 65 at limit 64. No segment comes out empty, "." or "..", which
  // would name another folder.
  if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
  return out;
}

// Visible ASCII and tabs only; anything else counts as an absent header.
std::optional<std::string> header_text(const HttpHead& head, std::string_view name) {
  auto v = head.header(name);
  if (!v) return std::nullopt;
  // One bad byte drops the whole value, since it would later be sent back as a request header. The
  // range holds whether `char` is signed or not: 0xe9 is either negative or above 0x7e.
  for (char c : *v)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
  return std::string(*v);
}

// Rejects documents nested deeper than 128 levels.
class DepthCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Objects and arrays share one counter, raised before the test: level 128 passes, and level 129
  // returns false, which stops the parser. The end callbacks lower it, so siblings don't add up:
  // [[],[]] reaches 2.
  bool start_object(std::size_t) override { return ++depth_ <= 128 || too_deep(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= 128 || too_deep(); }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
  std::string error;

 private:
  bool too_deep() {
    error = "recursion limit exceeded";
    return false;
  }
  int depth_ = 0;
};

}  // namespace

bool Freshness::allows(const CacheEntry& entry, std::uint64_t now) const {
  switch (kind) {
    case Kind::Forever:
      return true;
    case Kind::Revalidate:
      return false;
    case Kind::MaxAge:
      // The first test keeps the unsigned subtraction from wrapping: a `fetched_at` ahead of
      // `now`, as after the clock was set back, counts as stale.
      return now >= entry.fetched_at && now - entry.fetched_at < max_age_secs;
  }
  return false;
}

std::filesystem::path http_cache_path(const std::filesystem::path& cache_dir, std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  std::string_view host = rest, path;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    host = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string_view last;
  std::size_t start = 0;
  // Keeps the last segment that is not empty: "a/b/" gives "a", then "b", then an empty piece that
  // is skipped. An empty path makes one pass and leaves `last` empty.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  std::string stem;
  if (last.empty()) {
    stem = "index";
  } else {
    if (last.ends_with(".json")) last.remove_suffix(5);
    stem = std::string(last);
  }
  // The digest covers the whole URL, query included, so URLs that share a host and a stem still
  // get separate files.
  std::string name = clean_segment(stem, 48) + "-" + sha1_hex(url).substr(0, 16) + ".json";
  return cache_dir / clean_segment(host, 64) / name;
}

std::filesystem::path http_cache_path(const Http& http, std::string_view url) {
  return http_cache_path(http.cache_dir, url);
}

std::filesystem::path cache_meta_path(const std::filesystem::path& cache_file) {
  std::filesystem::path p = cache_file;
  p += ".meta";
  return p;
}

std::string cache_entry_json(const CacheEntry& entry) {
  nlohmann::ordered_json j;
  j["url"] = entry.url;
  if (entry.etag) j["etag"] = *entry.etag;
  if (entry.last_modified) j["lastModified"] = *entry.last_modified;
  j["fetchedAt"] = entry.fetched_at;
  // Bytes that are not UTF-8 are replaced; the library's default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<CacheEntry> parse_cache_entry(std::string_view text) {
  auto doc = json::Document::parse(text);
  // A key given twice anywhere makes the record unreadable.
  if (!doc || !doc->root().is_object() || doc->root().has_duplicate_keys()) return std::nullopt;
  CacheEntry e;
  const auto read = json::read_record(doc->root(), {.name = "CacheEntry", .positional = false},
                                      {json::required("url", e.url), json::required("fetchedAt", e.fetched_at),
                                       json::field("etag", e.etag), json::field("lastModified", e.last_modified)});
  if (!read) return std::nullopt;
  return e;
}

std::optional<CacheEntry> read_cache_entry(const std::filesystem::path& meta_path) {
  auto bytes = read_file_if_present(meta_path);
  // A failed read and an absent file both give nothing, so a damaged side file costs a full
  // request, not an error.
  if (!bytes || !*bytes) return std::nullopt;
  return parse_cache_entry(**bytes);
}

void write_cache_entry(const std::filesystem::path& meta_path, const CacheEntry& entry) {
  if (auto w = write_atomic(meta_path, cache_entry_json(entry)); !w)
    log::warn(kTarget, "couldn't write {}: {}", meta_path.string(), w.error().to_string());
}

Result<ConditionalOutcome> send_conditional(const HttpClient& client, std::string_view url, const CacheEntry* entry,
                                            const async::CancelToken* cancel) {
  HttpRequest request;
  request.url = std::string(url);
  if (entry) {
    if (entry->etag) request.headers.push_back({"If-None-Match", *entry->etag});
    if (entry->last_modified) request.headers.push_back({"If-Modified-Since", *entry->last_modified});
  }
  auto response = client.fetch(request, cancel);
  if (!response) return fail(response.error().to_error());
  // Without an entry a 304 has nothing to confirm; it goes on to `check_http_status`, which makes
  // it an error as it is outside 200 to 299.
  if (response->status == 304 && entry) return ConditionalOutcome(NotModified{});
  FreshBody fresh;
  fresh.etag = header_text(*response, "ETag");
  fresh.last_modified = header_text(*response, "Last-Modified");
  auto checked = VARU_TRY(check_http_status(std::move(*response)));
  fresh.body = std::move(checked.body);
  return ConditionalOutcome(std::move(fresh));
}

Result<std::string> decode_raw(std::string_view, std::string_view body) { return std::string(body); }

Result<std::string> decode_json_text(std::string_view url, std::string_view body) {
  DepthCheck check;
  // The SAX parser refuses anything after the document but white space.
  bool ok = nlohmann::json::sax_parse(body, &check, nlohmann::json::input_format_t::json, true);
  if (!ok) return fail(CoreError::json(std::string(url), check.error.empty() ? "invalid JSON" : check.error));
  return std::string(body);
}

Result<std::string> decode_text(std::string_view url, std::string_view body) {
  for (std::size_t pos = 0; pos < body.size();) {
    Utf8Step step = utf8_decode_at(body, pos);
    if (!step.ok)
      return fail(CoreError::invalid_data(std::string(url),
                                          "invalid utf-8 sequence of " + std::to_string(step.length) +
                                              " bytes from index " + std::to_string(pos)));
    pos += step.length;
  }
  return std::string(body);
}

namespace internal {

Status get_cached_erased(const Http& http, std::string_view url, Freshness freshness,
                         const std::function<Status(std::string_view url, std::string_view body)>& decode,
                         const async::CancelToken* cancel) {
  const auto cache_file = http_cache_path(http, url);
  const auto meta_file = cache_meta_path(cache_file);
  std::optional<CacheEntry> entry = read_cache_entry(meta_file);
  // Unlike the side file, a body file that can't be read ends the call with that error, before any
  // request.
  std::optional<std::string> cached = VARU_TRY(read_file_if_present(cache_file));
  // Taken once, before the request, so the download time already counts towards the stored copy's
  // age.
  const std::uint64_t now = now_unix_secs();

  if (entry && cached && freshness.allows(*entry, now)) {
    if (decode(url, *cached)) return {};
  }

  // A 304 brings no body, so validators go out only when the body they describe is here. The 304
  // branch below relies on this to use `*cached` and `*entry` unchecked: `NotModified` comes back
  // only when this pointer was set.
  const CacheEntry* validators = (entry && cached) ? &*entry : nullptr;
  auto outcome = send_conditional(http.client, url, validators, cancel);
  if (!outcome) {
    const CoreError& err = outcome.error();
    const auto* net = err.get<NetworkError>();
    // No status means the transfer itself failed. A cancellation is not a `NetworkError`, so it is
    // passed on and not answered from the cache; a 404 is the server's own answer and is returned
    // as the error.
    bool unreachable = net && (!net->status || *net->status == 429 || *net->status >= 500);
    // Only the body is needed here: a copy whose side file is missing or unreadable is still
    // served, whatever its age.
    if (cached && unreachable) {
      log::warn(kTarget, "using the cached copy of {}: {}", url, err.to_string());
      if (decode(url, *cached)) return {};
    }
    return fail(std::move(outcome).error());
  }

  if (std::holds_alternative<NotModified>(*outcome)) {
    VARU_TRY_VOID(decode(url, *cached));
    CacheEntry updated = *entry;
    updated.fetched_at = now;
    write_cache_entry(meta_file, updated);
    return {};
  }

  auto& fresh = std::get<FreshBody>(*outcome);
  // Decoding comes before both writes, so a body the caller can't use doesn't replace the stored
  // copy.
  VARU_TRY_VOID(decode(url, fresh.body));
  // The body goes before its side file: a new ETag beside an old body would let a later 304
  // confirm the wrong text. When this write fails the side file is left alone and the caller still
  // gets the value decoded above.
  if (auto w = write_atomic(cache_file, fresh.body); !w) {
    log::warn(kTarget, "couldn't cache {}: {}", url, w.error().to_string());
    return {};
  }
  write_cache_entry(meta_file, CacheEntry{std::string(url), std::move(fresh.etag), std::move(fresh.last_modified), now});
  return {};
}

}  // namespace internal

}  // namespace varu::core
