/*
 * Checks the cache from both ends: what callers get back, and what is left in the files and seen
 * by the server. The path, side file, decoder and age tests call their functions directly with
 * tables of cases. The other tests run `get_cached` against a test HTTP server and a temporary
 * folder, changing the server's reply or the files between calls to steer the next one. Within
 * such a test the steps build on each other's cached state, so their order matters.
 */
#include "core/http/cache.h"

#include <gtest/gtest.h>

#include "core/http/json.h"
#include "core/json/record.h"
#include "core/util/hash.h"
#include "core/util/time.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

using testing::HttpServer;
using testing::Reply;
using testing::TempDir;

// `dir` must outlive the uses of the result, which holds only a path into it.
Http make_http(const TempDir& dir) { return Http{*http_client_or_error(), dir / "meta"}; }

// `decode_raw` accepts any body, so a failure seen through this helper comes from the cache files
// or the request, not from decoding.
Result<std::string> fetch(const Http& http, const std::string& url, Freshness f) {
  return get_cached<std::string>(http, url, f, decode_raw);
}

TEST(HttpCachePath, HostStemAndDigest) {
  // `stem` is the part before the digest. "/a/b/?x=1" loses its query and gives the last non-empty
  // segment, "b"; "/a/.json" loses its suffix, and the empty rest becomes "_". The two-byte
  // character and the space in the accented name give one "_" each. The last but one case cuts 70
  // and 50 characters to 64 and 48.
  struct Case {
    std::string url, dir, stem;
  } cases[] = {
      {"https://piston-meta.test/mc/game/version_manifest_v2.json", "piston-meta.test", "version_manifest_v2"},
      {"plainhost", "plainhost", "index"},
      {"https://h.test", "h.test", "index"},
      {"https://h.test/", "h.test", "index"},
      {"https://h.test/a/b/?x=1", "h.test", "b"},
      {"https://h.test/v1/list.json?page=2#top", "h.test", "list"},
      {"http://127.0.0.1:4001/x", "127.0.0.1_4001", "x"},
      {"https://h.test/a/.json", "h.test", "_"},
      {"https://h.test/...", "h.test", "_..."},
      {"https://h.test/caf\xc3\xa9 list", "h.test", "caf__list"},
      {"https://" + std::string(70, 'h') + "/" + std::string(50, 's'), std::string(64, 'h'), std::string(48, 's')},
      {"https://.hidden/.x", "_.hidden", "_.x"},
  };
  for (const auto& c : cases) {
    auto p = http_cache_path(std::filesystem::path("/c"), c.url);
    // The digest is taken from the URL as given, before any cleaning or cutting.
    EXPECT_EQ(p, std::filesystem::path("/c") / c.dir / (c.stem + "-" + sha1_hex(c.url).substr(0, 16) + ".json"))
        << c.url;
  }
  // The query still changes the digest part.
  EXPECT_NE(http_cache_path(std::filesystem::path("/c"), "https://h.test/l.json?a=1"),
            http_cache_path(std::filesystem::path("/c"), "https://h.test/l.json?a=2"));
  EXPECT_EQ(cache_meta_path("/c/h/x-0.json"), std::filesystem::path("/c/h/x-0.json.meta"));
}

TEST(CacheEntryFile, WrittenCompactAndReadStrictly) {
  CacheEntry full{"https://h.test/a", "W/\"1\"", "Tue, 01 Jan 2030 00:00:00 GMT", 42};
  EXPECT_EQ(cache_entry_json(full),
            R"({"url":"https://h.test/a","etag":"W/\"1\"","lastModified":"Tue, 01 Jan 2030 00:00:00 GMT","fetchedAt":42})");
  // Absent validators are left out, not written as null.
  EXPECT_EQ(cache_entry_json(CacheEntry{"u", {}, {}, 7}), R"({"url":"u","fetchedAt":7})");
  EXPECT_EQ(parse_cache_entry(cache_entry_json(full)), full);

  // A null validator reads as absent and an unknown key is ignored, but a validator of the wrong
  // type spoils the record. -1 and 1.5 are refused because `fetched_at` is an unsigned whole
  // number. A final line break is accepted, other text after the object is not.
  struct Case {
    std::string_view text;
    bool usable;
  } cases[] = {
      {"{\"url\":\"u\",\"fetchedAt\":1}\n", true},
      {R"({"url":"u","etag":null,"lastModified":null,"fetchedAt":1,"extra":[1]})", true},
      {R"({"url":"u","fetchedAt":-1})", false},
      {R"({"url":"u","fetchedAt":1.5})", false},
      {R"({"fetchedAt":1})", false},
      {R"({"url":"u"})", false},
      {R"({"url":"u","url":"v","fetchedAt":1})", false},
      {R"({"url":"u","etag":5,"fetchedAt":1})", false},
      {R"({"url":"u","fetchedAt":1} x)", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cache_entry(c.text).has_value(), c.usable) << c.text;
}

TEST(Decoders, JsonTextAndUtf8Text) {
  // One level past the limit, against exactly the limit in the next string. Both are otherwise
  // well-formed, so only the depth can make the difference.
  std::string deep = std::string(129, '[') + std::string(129, ']');
  std::string ok_deep = std::string(128, '[') + std::string(128, ']');
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {"{\"a\":1} \t\r\n", true}, {ok_deep, true}, {deep, false}, {"{} {}", false}, {"", false}, {"{\"a\":", false},
  };
  for (const auto& c : cases) {
    auto r = decode_json_text("https://h.test/x", c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.body.substr(0, 20);
    if (r) {
      // The trailing white space of the first case must come back too.
      EXPECT_EQ(*r, c.body);
    } else {
      EXPECT_EQ(r.error().get<JsonError>()->context, "https://h.test/x");
    }
  }
  EXPECT_TRUE(decode_text("u", "caf\xc3\xa9").has_value());
  // The first two bytes are valid; 0xff can't start a UTF-8 sequence, so decoding fails at index
  // 2.
  auto bad = decode_text("u", "ab\xff");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().get<InvalidDataError>()->what, "u");
}

TEST(CachedGet, StoresRevalidatesAndServesFreshCopies) {
  TempDir dir;
  Http http = make_http(dir);
  HttpServer server;
  server.route("/v1/list.json", Reply{.body = "one", .etag = "\"e1\"", .last_modified = "Mon, 01 Jan 2029 00:00:00 GMT"});
  const std::string url = server.url("/v1/list.json");
  const auto body_file = http_cache_path(http, url);
  const auto meta_file = cache_meta_path(body_file);

  auto first = fetch(http, url, Freshness::max_age(300));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(*first, "one");
  EXPECT_EQ(TempDir::read(body_file), "one");
  auto entry = read_cache_entry(meta_file);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->url, url);
  EXPECT_EQ(entry->etag, "\"e1\"");
  EXPECT_EQ(entry->last_modified, "Mon, 01 Jan 2029 00:00:00 GMT");
  // Nothing was stored before the first fetch, so it had no validators to send.
  EXPECT_EQ(server.requests(url.substr(url.find("/v1"))).front().header("If-None-Match"), std::nullopt);

  // Within its age: no request. Forever: none either, even when stale.
  EXPECT_EQ(fetch(http, url, Freshness::max_age(300)).value_or(""), "one");
  // Sets the fetch time to one second after the Unix epoch and keeps the validators. The copy is
  // now far too old for any `max_age` used here, which the `forever` fetch must ignore and the
  // later `max_age(300)` fetch must notice.
  write_cache_entry(meta_file, CacheEntry{url, entry->etag, entry->last_modified, 1});
  EXPECT_EQ(fetch(http, url, Freshness::forever()).value_or(""), "one");
  // Three fetches so far, and only the first reached the server.
  EXPECT_EQ(server.count("/v1/list.json"), 1u);

  // Expired: a conditional request; the 304 moves only fetchedAt.
  auto before = now_unix_secs();
  EXPECT_EQ(fetch(http, url, Freshness::max_age(300)).value_or(""), "one");
  // Stops the test here on a wrong count, as the next line indexes the second request.
  ASSERT_EQ(server.count("/v1/list.json"), 2u);
  auto conditional = server.requests("/v1/list.json")[1];
  EXPECT_EQ(conditional.header("If-None-Match"), "\"e1\"");
  EXPECT_EQ(conditional.header("If-Modified-Since"), "Mon, 01 Jan 2029 00:00:00 GMT");
  auto after304 = read_cache_entry(meta_file);
  ASSERT_TRUE(after304.has_value());
  // `before` was read ahead of the fetch, so the renewed time can be equal to it but not earlier.
  EXPECT_GE(after304->fetched_at, before);
  EXPECT_EQ(after304->etag, "\"e1\"");

  // Changed on the server: the new body replaces the old one.
  server.route("/v1/list.json", Reply{.body = "two"});
  EXPECT_EQ(fetch(http, url, Freshness::revalidate()).value_or(""), "two");
  EXPECT_EQ(TempDir::read(body_file), "two");
  // The new reply had no validators, and the old ones must not be carried over: they describe the
  // body just replaced.
  EXPECT_EQ(TempDir::read(meta_file), cache_entry_json(CacheEntry{url, {}, {}, read_cache_entry(meta_file)->fetched_at}));
  // Without validators stored, the next request carries none.
  EXPECT_EQ(fetch(http, url, Freshness::revalidate()).value_or(""), "two");
  auto last = server.requests("/v1/list.json").back();
  EXPECT_FALSE(last.header("If-None-Match").has_value());
  EXPECT_FALSE(last.header("If-Modified-Since").has_value());
}

TEST(CachedGet, DecodesRecords) {
  TempDir dir;
  Http http = make_http(dir);
  HttpServer server;
  server.route("/n.json", Reply{.body = "42"});
  server.route("/bad.json", Reply{.body = "\"text\""});
  // Well-formed JSON is not enough for this decoder: the number 42 fits, while the string in the
  // other reply is refused as the wrong type.
  auto decode = decode_json_record([](const json::Value& v) { return json::read_as<std::uint32_t>(v); });
  auto n = get_cached<std::uint32_t>(http, server.url("/n.json"), Freshness::max_age(60), decode);
  ASSERT_TRUE(n.has_value()) << n.error().to_string();
  EXPECT_EQ(*n, 42u);
  auto bad = get_cached<std::uint32_t>(http, server.url("/bad.json"), Freshness::max_age(60), decode);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().get<JsonError>()->context, server.url("/bad.json"));
  // The reply came with a good status, but decoding failed before the write, so no body file
  // exists.
  EXPECT_FALSE(std::filesystem::exists(http_cache_path(http, server.url("/bad.json"))));
}

TEST(CachedGet, MaxAgeBoundaries) {
  // The limit itself is already stale: 299 is below 300, 300 is not. An age of -10 puts
  // `fetched_at` ten seconds after `now`; the unsigned arithmetic wraps around to exactly `now` +
  // 10.
  struct Case {
    std::int64_t age;  // now - fetchedAt
    bool fresh;
  } cases[] = {{0, true}, {299, true}, {300, false}, {-10, false}};
  auto now = now_unix_secs();
  for (const auto& c : cases)
    EXPECT_EQ(Freshness::max_age(300).allows(CacheEntry{"u", {}, {}, static_cast<std::uint64_t>(now - c.age)}, now),
              c.fresh)
        << c.age;
}

TEST(CachedGet, StaleCopyServedOnlyWhenTheServiceFailsOrIsUnreachable) {
  TempDir dir;
  Http http = make_http(dir);
  HttpServer server;
  server.route("/doc", Reply{.body = "cached"});
  const std::string url = server.url("/doc");
  // Fills the cache; with `revalidate` each fetch in the loop below has to ask the server again.
  ASSERT_TRUE(fetch(http, url, Freshness::revalidate()).has_value());

  // 429 and the 5xx answers fall back to the copy. 404 and 403 must come through as errors
  // although the same copy is at hand.
  struct Case {
    int status;
    bool served;
  } cases[] = {{503, true}, {500, true}, {429, true}, {404, false}, {403, false}};
  for (const auto& c : cases) {
    server.route("/doc", Reply{.status = c.status, .body = "err"});
    auto r = fetch(http, url, Freshness::revalidate());
    EXPECT_EQ(r.has_value(), c.served) << c.status;
    if (r) {
      EXPECT_EQ(*r, "cached");
    } else {
      EXPECT_EQ(r.error().get<NetworkError>()->status, c.status);
    }
  }
  // None of the "err" bodies was stored.
  EXPECT_EQ(TempDir::read(http_cache_path(http, url)), "cached");

  server.stop();
  auto down = fetch(http, url, Freshness::max_age(1));
  ASSERT_TRUE(down.has_value()) << down.error().to_string();
  EXPECT_EQ(*down, "cached");

  // A copy that no longer decodes gives the network error.
  auto as_json = get_cached<std::string>(http, url, Freshness::revalidate(), decode_json_text);
  // The stored text "cached" is not JSON. The caller must see why the request failed, not the
  // decoder's complaint about the fallback copy.
  ASSERT_FALSE(as_json.has_value());
  EXPECT_TRUE(as_json.error().is<NetworkError>());

  // Without any copy, the error.
  auto none = fetch(http, url + "?other", Freshness::revalidate());
  // The added query changes the digest and so the file name, which leaves this URL without a copy
  // even though its host and stem are the same.
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is<NetworkError>());
}

TEST(CachedGet, BadBodiesAndFailedWrites) {
  TempDir dir;
  Http http = make_http(dir);
  HttpServer server;
  server.route("/a.json", Reply{.body = "{\"v\":1}", .etag = "\"1\""});
  const std::string url = server.url("/a.json");
  ASSERT_TRUE(get_cached<std::string>(http, url, Freshness::revalidate(), decode_json_text).has_value());
  const auto body_file = http_cache_path(http, url);
  // Kept to compare after the failed fetch, since the side file must not change either.
  const std::string meta_before = TempDir::read(cache_meta_path(body_file));

  // A new body that does not decode leaves the cache as it was.
  server.route("/a.json", Reply{.body = "{broken", .etag = "\"2\""});
  auto bad = get_cached<std::string>(http, url, Freshness::revalidate(), decode_json_text);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is<JsonError>());
  EXPECT_EQ(TempDir::read(body_file), "{\"v\":1}");
  // The old ETag has to stay with the old body: with "2" stored here, a later 304 would confirm
  // text the server no longer sends.
  EXPECT_EQ(TempDir::read(cache_meta_path(body_file)), meta_before);

  // A side file that can't be written (a folder stands in its place) still
  // answers the value, with the new body cached.
  TempDir other;
  Http blocked{http.client, other / "meta"};
  // Also creates the host folder, so the body can be written and only the side file fails. Reading
  // the folder as a side file gives no entry, so the request goes out without validators.
  std::filesystem::create_directories(cache_meta_path(http_cache_path(blocked, url)));
  server.route("/a.json", Reply{.body = "{\"v\":3}"});
  auto v = get_cached<std::string>(blocked, url, Freshness::revalidate(), decode_json_text);
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  EXPECT_EQ(*v, "{\"v\":3}");
  EXPECT_EQ(TempDir::read(http_cache_path(blocked, url)), "{\"v\":3}");

  // An unreadable body file (here: a folder) fails before any request.
  TempDir third;
  Http odd{http.client, third / "meta"};
  // Takes the place of the body file itself, which makes the first read of it fail with something
  // other than "not there".
  std::filesystem::create_directories(http_cache_path(odd, url));
  auto before = server.count("/a.json");
  auto io = fetch(odd, url, Freshness::revalidate());
  ASSERT_FALSE(io.has_value());
  EXPECT_TRUE(io.error().is<IoError>()) << io.error().to_string();
  // An unchanged count shows that the error came from the disk and no request was sent.
  EXPECT_EQ(server.count("/a.json"), before);
}

}  // namespace
}  // namespace varu::core
