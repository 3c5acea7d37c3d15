/*
 * Drives the request pipeline against a fake HTTP server and a stepping clock, then checks client
 * construction, the retry helpers and the cache on their own. A pipeline test scripts the replies
 * of a path in the order they are handed out, sends through the client, and compares the result
 * with what the server counted and what the clock recorded as sleeps. The last scripted reply
 * repeats, so a single 503 stands for a server that stays down. Counts and sleeps add up within a
 * test, which is why some tests clear them between steps.
 */
#include "content/modrinth/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/modrinth/modrinth_test_support.h"
#include "core/command_error.h"
#include "core/http/factories.h"

namespace varu::content {
namespace {

using namespace std::chrono_literals;
using varu::testing::Reply;

class Pipeline : public ModrinthTest {
 protected:
  // Takes the raw pipeline with no decoding, so a test sees the body, the empty optional of a 404
  // or the error just as `modrinth_send_raw` gives it.
  core::Result<std::optional<std::string>> get(std::string_view id = "P", std::size_t cap = answer_cap::kProject,
                                               const Cancel& cancel = {}) {
    return modrinth_send_raw(client(), endpoint_url(client(), {"project", id}), plain_get(), cap, cancel);
  }
  std::string url(std::string_view id = "P") { return endpoint_url(client(), {"project", id}); }
  static Reply status(int code, std::string body = "{}", varu::testing::HeaderList headers = {}) {
    return Reply{.status = code, .body = std::move(body), .headers = std::move(headers)};
  }
};

// Statuses that end a run at the first answer. A 404 is a success without a body, a 400 has its
// own error, and the other refusals, an unfollowed 302 among them, become a network error carrying
// status and URL.
TEST_F(Pipeline, EachStatusClass) {
  struct Case {
    int status;
    std::string body;
    std::string code;  // "" for a body, "absent" for a 404
    std::size_t requests;
  };
  const Case cases[] = {
      {200, R"({"id":"P"})", "", 1},
      {204, "", "", 1},
      {404, "gone", "absent", 1},
      {400, R"({"error":"invalid_input","description":"bad id"})", "modrinth_bad_request", 1},
      {401, "", "network", 1},
      {403, "", "network", 1},
      {405, "", "network", 1},
      {422, "", "network", 1},
      {302, "", "network", 1},
  };
  for (const auto& c : cases) {
    // Without this the counts of the earlier cases on the same path would add to this one.
    fake_.server().clear_requests();
    fake_.route("/v2/project/P", {status(c.status, c.body)});
    auto r = get();
    ASSERT_EQ(fake_.count("/v2/project/P"), c.requests) << c.status;
    if (c.code.empty()) {
      ASSERT_TRUE(r && *r) << c.status;
      EXPECT_EQ(**r, c.body);
    } else if (c.code == "absent") {
      ASSERT_TRUE(r) << c.status;
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(code_of(r.error()), c.code) << c.status;
      if (const auto* n = r.error().get<core::NetworkError>()) {
        EXPECT_EQ(n->status, c.status);
        EXPECT_EQ(n->url, url());
      }
    }
  }
  // No sleep was recorded in any case, so none of these answers went through a backoff or a rate
  // limit wait.
  EXPECT_TRUE(clock_->sleeps().empty());
}

// The detail is the URL, ": ", the error, a space and the description. An unreadable body leaves
// both fields empty and keeps the separators, hence the two spaces after the colon. An array is
// read by position: its one element becomes the error and the description stays empty.
TEST_F(Pipeline, BadRequestDetailFromTheErrorBody) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"error":"invalid_input","description":"bad id","x":[1]})", ": invalid_input bad id"},
      {R"(["invalid_input"])", ": invalid_input "},
      {"<html>no</html>", ":  "},
      {R"({"error":"a","error":"b"})", ":  "},  // a repeated key: unreadable, so empty
      {"", ":  "},
  };
  for (const auto& [body, tail] : cases) {
    fake_.route("/v2/project/P", {status(400, body)});
    auto r = get();
    ASSERT_FALSE(r);
    const auto* a = area(r.error());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->said.code, "modrinth_bad_request");
    EXPECT_EQ(a->said.english, "Modrinth didn't accept the request.");
    EXPECT_EQ(a->detail, url() + tail) << body;
  }
}

// Three retries follow the first attempt, so a run makes four requests at most for server errors
// and sleeps 1, 2 and 4 s between them.
TEST_F(Pipeline, ServerErrorsRetryWithBackoff) {
  fake_.route("/v2/project/P", {status(503), status(503), status(503), status(200, "ok")});
  auto r = get();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().to_string());
  EXPECT_EQ(**r, "ok");
  // Exact equality works because the backoff has no jitter, unlike the waits after a 429.
  EXPECT_EQ(clock_->sleeps(), (std::vector<MonoDuration>{1s, 2s, 4s}));
  const auto text = log();
  for (int t = 1; t <= 3; ++t) EXPECT_EQ(occurrences(text, fmt::format("Modrinth answered 503 (try {})", t)), 1u);

  fake_.server().clear_requests();
  // The single reply serves all four attempts, and the 503 of the last one is what the caller
  // gets.
  fake_.route("/v2/project/P", {status(503)});
  auto failed = get();
  ASSERT_FALSE(failed);
  const auto* n = failed.error().get<core::NetworkError>();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->status, 503);
  EXPECT_EQ(fake_.count("/v2/project/P"), 4u);
}

TEST_F(Pipeline, TransportBodyAndServerFailuresShareOneCounter) {
  // A broken body, a 500, another broken body, then a 502: the fourth
  // failure ends the run.
  Reply cut{.body = std::string(100, 'x'), .drop_after = 10};
  // The 200 in fifth place is bait: with separate counters for broken bodies and server errors,
  // two failures each would stay under the limit and the run would reach it.
  fake_.route("/v2/project/P", {cut, status(500), cut, status(502), status(200)});
  auto r = get();
  ASSERT_FALSE(r);
  const auto* n = r.error().get<core::NetworkError>();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->status, 502);
  EXPECT_EQ(fake_.count("/v2/project/P"), 4u);
  EXPECT_EQ(occurrences(log(), "Modrinth body failed (try "), 2u);
}

TEST_F(Pipeline, ConnectionFailuresAreRetriedThenNetwork) {
  auto dead = varu::testing::HttpServer();
  // The address is taken while the server still runs; after the stop nothing listens there, so
  // connecting fails.
  const std::string base = dead.url("/v2");
  dead.stop();
  auto c = modrinth_client_with_base(core::shared_http_client(), base, kSite, clock_);
  ASSERT_TRUE(c);
  auto r = modrinth_send_raw(**c, endpoint_url(**c, {"search"}), plain_get(), 100);
  ASSERT_FALSE(r);
  const auto* n = r.error().get<core::NetworkError>();
  ASSERT_TRUE(n);
  // No answer arrived, so there is no status; the source holds the transport failure instead.
  EXPECT_FALSE(n->status);
  EXPECT_TRUE(n->source);
  EXPECT_EQ(clock_->sleeps(), (std::vector<MonoDuration>{1s, 2s, 4s}));
  // Four attempts leave three such log lines, since the last failure is returned rather than
  // announced as a retry.
  EXPECT_EQ(occurrences(log(), "Modrinth request failed (try "), 3u);
}

// A server that is reached but answers too slowly, before or within its
// answer: the request ends at its deadline, is worded as timed out (not as
// a server that couldn't be reached), and isn't tried again.
TEST_F(Pipeline, SlowAnswersEndAtTheDeadline) {
  // Each reply would need about two minutes: the first stays silent for 120 s, the second sends
  // 242 bytes in 121 pieces one second apart. The second shows that steady progress doesn't extend
  // the deadline.
  const Reply cases[] = {
      Reply{.body = "{}", .delay = 120s},
      Reply{.body = std::string(240, ' ') + "{}", .chunk_size = 2, .chunk_delay = 1s},
  };
  // The deadline of 30 s, made short here by the request itself.
  const RequestBuilder quick = [](const std::string& url) {
    core::HttpRequest r{.url = url};
    r.timeout = 400ms;
    return r;
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A path per case keeps the request counts apart.
    const std::string id = "slow" + std::to_string(i);
    fake_.route("/v2/project/" + id, {cases[i]});
    auto r = modrinth_send_raw(client(), url(id), quick, answer_cap::kProject);
    ASSERT_FALSE(r);
    EXPECT_EQ(core::error_code(r.error()), "network_timed_out") << r.error().to_string();
    EXPECT_TRUE(core::error_user_message(r.error()).ends_with(" took too long to answer. Try again later."))
        << core::error_user_message(r.error());
    // The client may have given up before the fake read the request: the
    // fake is waited for, and the absence of a retry is read from the
    // client's own backoff, which a second try would have slept first.
    EXPECT_TRUE(fake_.await_count("/v2/project/" + id, 1));
    EXPECT_EQ(fake_.count("/v2/project/" + id), 1u);
    EXPECT_TRUE(clock_->sleeps().empty());
  }
}

// An unsupported scheme fails before anything is sent, and trying again couldn't change that, so
// the error comes back without a backoff.
TEST_F(Pipeline, RequestsThatCantBeBuiltAreNotRetried) {
  const std::string bad = "gopherx://127.0.0.1/v2/search";
  auto r = modrinth_send_raw(client(), bad, plain_get(), 100);
  ASSERT_FALSE(r);
  const auto* n = r.error().get<core::NetworkError>();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->url, bad);
  EXPECT_FALSE(n->status);
  EXPECT_TRUE(clock_->sleeps().empty());
}

// The reset header wins over retry-after and is held to 60 s, so 120 with a retry-after of 3 waits
// 60 s. A value that isn't a number of seconds is passed over: "soon" falls through to the 7, and
// an HTTP date to the default of 10 s.
TEST_F(Pipeline, RateLimitWaitsFromTheHeaders) {
  struct Case {
    varu::testing::HeaderList headers;
    MonoDuration base;
  };
  const Case cases[] = {
      {{{"x-ratelimit-reset", "600"}}, 60s},
      {{{"x-ratelimit-reset", "120"}, {"retry-after", "3"}}, 60s},
      {{{"retry-after", "5"}}, 5s},
      {{{"x-ratelimit-reset", "soon"}, {"retry-after", "7"}}, 7s},
      {{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 10s},
      {{}, 10s},
  };
  for (const auto& c : cases) {
    clock_->clear_sleeps();
    fake_.route("/v2/project/P", {status(429, "", c.headers), status(200, "ok")});
    auto r = get();
    ASSERT_TRUE(r && *r);
    const auto sleeps = clock_->sleeps();
    // One sleep covers the whole wait: the retry isn't held a second time by the pause in the
    // limiter.
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_GE(sleeps[0], c.base);
    // Up to half a second of jitter is added on top of the base and never taken off, so the client
    // doesn't come back early.
    EXPECT_LT(sleeps[0], c.base + 500ms);
  }
  EXPECT_EQ(occurrences(log(), "WARN"), std::size(cases));
  EXPECT_NE(log().find("Modrinth rate limit hit, waiting 1"), std::string::npos);
}

TEST_F(Pipeline, ThreeRateWaitsAtMostAndTheirOwnCounter) {
  const Reply limited = status(429, "", {{"retry-after", "1"}});
  // Six failures and then a success. If 429s and server errors shared one counter of three
  // retries, the run would have ended at the first 503.
  fake_.route("/v2/project/P", {limited, limited, limited, status(503), status(503), status(503), status(200, "ok")});
  auto r = get();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().to_string());
  EXPECT_EQ(fake_.count("/v2/project/P"), 7u);

  fake_.server().clear_requests();
  fake_.route("/v2/project/P", {limited});
  auto failed = get();
  ASSERT_FALSE(failed);
  const auto* a = area(failed.error());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->said.code, "modrinth_rate_limited");
  EXPECT_EQ(a->said.english, "Modrinth is rate limiting us, try again in a minute.");
  EXPECT_EQ(a->detail, url());
  // Three waits after 429s, then the fourth 429 is returned as the error.
  EXPECT_EQ(fake_.count("/v2/project/P"), 4u);
}

// The pause after a 429 belongs to the client's limiter, not to the request that met it, so a
// request for another path must wait it out too.
TEST_F(Pipeline, RateLimitPauseHoldsBackOtherRequests) {
  fake_.route("/v2/project/A", {status(429, "", {{"x-ratelimit-reset", "30"}}), status(200, "a")});
  fake_.route("/v2/project/B", {status(200, "b")});
  std::optional<core::Result<std::optional<std::string>>> other;
  std::vector<MonoDuration> seen_by_other;
  // While the first request waits out its 429, another one starts.
  clock_->on_next_sleep([&] {
    const auto before = clock_->sleeps().size();
    other = get("B");
    const auto after = clock_->sleeps();
    seen_by_other.assign(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
  });
  auto first = get("A");
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(other && *other && **other);
  ASSERT_EQ(seen_by_other.size(), 1u);
  EXPECT_GE(seen_by_other[0], 30s);
}

TEST_F(Pipeline, EveryAttemptIsPacedByTheSharedLimiter) {
  fake_.route("/v2/project/P", {status(200, "ok", {{"x-ratelimit-remaining", "0"}}), status(200, "ok")});
  // Time stands still here, so no tokens flow back while these 300 are taken, and each one is
  // granted without a wait.
  for (int i = 0; i < 300; ++i) ASSERT_FALSE(client().limiter().acquire(clock_->read()));
  // An empty bucket: a fifth of a second for the next token.
  ASSERT_TRUE(get());
  EXPECT_EQ(clock_->sleeps(), (std::vector<MonoDuration>{200ms}));
  // That answer said nothing remains: the next request waits 4 s.
  ASSERT_TRUE(get());
  EXPECT_EQ(clock_->sleeps(), (std::vector<MonoDuration>{200ms, 4s}));
}

// The body comes in 30 pieces after a delay, and must be joined whole rather than cut at the first
// read.
TEST_F(Pipeline, SlowAnswersAreReadWhole) {
  std::string body(3000, 'y');
  fake_.route("/v2/project/P", {Reply{.body = body, .delay = 50ms, .chunk_size = 100, .chunk_delay = 2ms}});
  auto r = get();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, body);
}

// A 410 sets a flag on the client that nothing in the class clears again, so it lasts as long as
// the client does.
TEST_F(Pipeline, RetiredAfterA410UntilRestart) {
  fake_.route("/v2/project/P", {status(410)});
  auto r = get();
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "modrinth_outdated");
  EXPECT_EQ(area(r.error())->said.english, "Modrinth support needs a launcher update.");
  EXPECT_TRUE(client().api_retired());
  // Drops the request that met the 410, so that the total below counts later ones alone.
  fake_.server().clear_requests();
  // Every later request of the client, to any endpoint, fails before sending.
  auto search = modrinth_send_raw(client(), endpoint_url(client(), {"search"}), plain_get(), 100);
  ASSERT_FALSE(search);
  EXPECT_EQ(code_of(search.error()), "modrinth_outdated");
  EXPECT_EQ(fake_.total_requests(), 0u);
  // The refused search adds no second line: the retirement is logged when the 410 arrives, not on
  // each refusal.
  EXPECT_EQ(occurrences(log(), "Modrinth retired this API version (" + url() + "): Modrinth is off until restart"),
            1u);
}

TEST_F(Pipeline, AnswersOverTheirCapAreDecodeFailuresNotRetried) {
  const std::string big(5000, 'x');
  for (const bool chunked : {false, true}) {
    fake_.server().clear_requests();
    // Chunked: no length up front, the body arrives in small slow pieces.
    Reply reply{.body = big, .chunked = chunked};
    if (chunked) {
      reply.chunk_size = 512;
      reply.chunk_delay = 2ms;
    }
    fake_.route("/v2/project/P", {reply});
    auto r = get("P", 4096);
    ASSERT_FALSE(r) << chunked;
    const auto* j = r.error().get<core::JsonError>();
    ASSERT_TRUE(j);
    EXPECT_EQ(j->context, url());
    EXPECT_NE(j->source.text.find("4096 bytes"), std::string::npos) << j->source.text;
    // Just an answer with a declared length tells its full size up front; a chunked one need name
    // no more than the cap.
    if (!chunked) {
      EXPECT_NE(j->source.text.find("5000 bytes"), std::string::npos) << j->source.text;
    }
    EXPECT_EQ(fake_.count("/v2/project/P"), 1u);
  }
  // The cap is inclusive: 4096 bytes pass a cap of 4096.
  fake_.route("/v2/project/P", {Reply{.body = std::string(4096, 'x')}});
  EXPECT_TRUE(get("P", 4096));
}

// A cut-off object and a second value after the first are both refused, while trailing white space
// is fine. Each reply is used once, so three requests in total mean that no decoding failure was
// retried.
TEST_F(Pipeline, DecodingFailuresAreJsonErrorsNotRetried) {
  fake_.route("/v2/project/P", {status(200, R"({"id": "P")"), status(200, "{} []"), status(200, "{}  \n")});
  for (int i = 0; i < 2; ++i) {
    auto r = modrinth_send(client(), url(), plain_get(), 100, parse_modrinth_project);
    ASSERT_FALSE(r);
    const auto* j = r.error().get<core::JsonError>();
    ASSERT_TRUE(j);
    EXPECT_EQ(j->context, url());
  }
  EXPECT_TRUE(modrinth_send(client(), url(), plain_get(), 100, parse_modrinth_project));
  EXPECT_EQ(fake_.count("/v2/project/P"), 3u);
}

TEST_F(Pipeline, CancelledRequestsStop) {
  core::async::CancelToken token;
  fake_.route("/v2/project/P", {status(503)});
  // Cancels during the first backoff. The pipeline holds a copy of the token, so the copy must see
  // the cancel of the original; the run then ends without a second request.
  clock_->on_next_sleep([&] { token.cancel(); });
  auto r = get("P", 100, token);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(fake_.count("/v2/project/P"), 1u);
}

TEST_F(Pipeline, PostSendsTheSameBodyOnEveryTry) {
  fake_.route("/v2/version_files", {status(500), status(200, "{}")});
  // The ordered type keeps the keys as inserted, which the byte for byte comparison of the body
  // relies on.
  core::json::ordered_json body = {{"hashes", {"a"}}, {"algorithm", "sha1"}};
  auto r = modrinth_post_json(client(), endpoint_url(client(), {"version_files"}), body, 100);
  ASSERT_TRUE(r && *r);
  const auto sent = fake_.requests("/v2/version_files");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.body, R"({"hashes":["a"],"algorithm":"sha1"})");
    EXPECT_EQ(s.header("content-type"), "application/json");
  }
  // A lone 0xff byte isn't valid UTF-8, so the JSON writer refuses the text. The count below stays
  // at 2 because nothing was sent.
  core::json::ordered_json bad = {{"hashes", {std::string("\xff")}}};
  auto unwritable = modrinth_post_json(client(), endpoint_url(client(), {"version_files"}), bad, 100);
  ASSERT_FALSE(unwritable);
  const auto* uj = unwritable.error().get<core::JsonError>();
  ASSERT_TRUE(uj);
  EXPECT_EQ(uj->context, "Modrinth request");
  EXPECT_EQ(fake_.count("/v2/version_files"), 2u);
}

TEST_F(Pipeline, UrlsKeepEachSegmentAndQueryValueWhole) {
  fake_.route("/v2/project/a/b?c", {status(200, "ok")});
  ASSERT_TRUE(get("a/b?c"));
  const auto sent = fake_.server().requests();
  ASSERT_EQ(sent.size(), 1u);
  // An unescaped "/" or "?" in an id would split it into a further segment or start a query.
  EXPECT_EQ(sent[0].target, "/v2/project/a%2Fb%3Fc");

  EXPECT_EQ(endpoint_url(client(), {"version", "x y"}), fake_.v2() + "/version/x%20y");
  // Dot segments from outside input never climb out of their place.
  fake_.server().clear_requests();
  // A 404 also passes this assertion, so what counts is the targets checked below. Left plain,
  // "project/../version" would be normalised to "version", a different endpoint.
  ASSERT_TRUE(modrinth_send_raw(client(), endpoint_url(client(), {"project", "..", "version"}), plain_get(), 100));
  ASSERT_TRUE(modrinth_send_raw(client(), endpoint_url(client(), {"project", "."}), plain_get(), 100));
  const auto dots = fake_.server().requests();
  ASSERT_EQ(dots.size(), 2u);
  EXPECT_EQ(dots[0].target, "/v2/project/%2E%2E/version");
  EXPECT_EQ(dots[1].target, "/v2/project/%2E");
  EXPECT_EQ(endpoint_url_v3(client(), {"organization", "o"}), fake_.server().url("/v3/organization/o"));
  // Queries are form-encoded, so a space becomes "+", whereas in a path segment it becomes "%20".
  EXPECT_EQ(modrinth_query_append("https://h/p", {{"q", "a b&c=#\"[]"}, {"ids", json_string_array({"a", "b"})}}),
            "https://h/p?q=a+b%26c%3D%23%22%5B%5D&ids=%5B%22a%22%2C%22b%22%5D");
  EXPECT_EQ(modrinth_query_append("https://h/p?x=1", {{"y", "2"}}), "https://h/p?x=1&y=2");
}

TEST(ModrinthClientBase, MadeFromATextOrTheEndpointsTable) {
  auto bad = modrinth_client_with_base(core::shared_http_client(), "not a url");
  ASSERT_FALSE(bad);
  const auto* msg = bad.error().get<core::InvalidInputError>();
  ASSERT_TRUE(msg);
  EXPECT_TRUE(msg->message.starts_with("Invalid Modrinth URL \"not a url\" (")) << msg->message;
  EXPECT_TRUE(msg->message.ends_with(").")) << msg->message;

  // All trailing slashes go, not just one, or the joined URL would contain empty segments.
  auto slashes = modrinth_client_with_base(core::shared_http_client(), "https://api.example.test/v2///");
  ASSERT_TRUE(slashes);
  EXPECT_EQ(endpoint_url(**slashes, {"search"}), "https://api.example.test/v2/search");

  auto endpoints = core::Endpoints::builtin();
  // The table holds the root of the API, so "v2" is added here, while `modrinth_client_with_base`
  // takes a base that already ends in it.
  endpoints.set(core::Endpoint::ModrinthApi, "http://127.0.0.1:9/");
  endpoints.set(core::Endpoint::ModrinthSite, "http://127.0.0.1:8/");
  auto c = modrinth_client_new(core::shared_http_client(), endpoints);
  EXPECT_EQ(c->base_url(), "http://127.0.0.1:9/v2");
  EXPECT_EQ(c->site_base(), "http://127.0.0.1:8");
  auto builtin = modrinth_client_new(core::shared_http_client(), core::Endpoints::builtin());
  EXPECT_EQ(endpoint_url_v3(*builtin, {"organization", "x"}), "https://api.modrinth.com/v3/organization/x");
}

TEST(PipelineHelpers, UniqueNonemptyBackoffAndJitter) {
  EXPECT_EQ(unique_nonempty({"a", "", "b", "a", "A"}), (std::vector<std::string>{"a", "b", "A"}));
  auto c = modrinth_client_with_base(core::shared_http_client(), "https://api.example.test/v2");
  ASSERT_TRUE(c);
  ModrinthClient& client = **c;
  EXPECT_EQ(retry_backoff_delay(client, 0), 1s);
  EXPECT_EQ(retry_backoff_delay(client, 1), 1s);
  EXPECT_EQ(retry_backoff_delay(client, 3), 4s);
  // The exponent stops at 8: try 9 gives 2^8 = 256 s, and try 40 gives the same.
  EXPECT_EQ(retry_backoff_delay(client, 9), 256s);
  EXPECT_EQ(retry_backoff_delay(client, 40), 256s);
  // Try 5 multiplies by 16, eight times more than the type can hold, so the result must stop at
  // the maximum instead of wrapping to a negative wait.
  client.retry_base_delay = MonoDuration::max() / 2;
  EXPECT_EQ(retry_backoff_delay(client, 5), MonoDuration::max());
  // The values are pseudo-random, so the range is checked over many draws; the upper bound itself
  // is excluded.
  for (int i = 0; i < 200; ++i) {
    const auto j = retry_jitter(client, 500ms);
    ASSERT_GE(j, MonoDuration::zero());
    ASSERT_LT(j, 500ms);
  }
}

TEST(TtlCacheRules, ExpiryAndEviction) {
  // Declared before the cache, which is given its address, so that it is destroyed after it.
  SteppingClock clock;
  TtlCache<int> cache(&clock, 3, 600s);
  cache.insert("a", 1);
  clock.advance(1s);
  cache.insert("b", 2);
  clock.advance(1s);
  cache.insert("c", 3);
  // Full of fresh entries: a new key drops exactly the oldest.
  cache.insert("d", 4);
  EXPECT_FALSE(cache.get("a"));
  EXPECT_EQ(cache.get("b"), 2);
  // A key already present never evicts, and takes the new value and time.
  clock.advance(10s);
  // Renewing b at 12 s, counted from the first insert, makes c and d, both from 2 s, the oldest
  // entries.
  cache.insert("b", 20);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.get("c"), 3);

  clock.advance(590s);  // c and d are 600 s old now; b is younger
  // The time is now 602 s, and an age of exactly the 600 s lifetime already counts as expired; b
  // is 590 s old.
  EXPECT_FALSE(cache.get("c"));
  EXPECT_EQ(cache.get("b"), 20);
  EXPECT_EQ(cache.size(), 3u);  // an expired entry stays until an insert sweeps it
  cache.insert("e", 5);         // sweeps c and d, keeps b
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get("b"), 20);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace varu::content
