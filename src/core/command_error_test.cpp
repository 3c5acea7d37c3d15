/*
 * Pins the texts and records that errors turn into, from the diagnostic line through code,
 * sentence, params and detail to the JSON. Most tests build errors with the `CoreError` factories
 * and compare exact strings, so a reworded message has to be changed here too. One test gets its
 * errors from real transfers over loopback, which shows that the client's own words still lead to
 * the expected codes.
 */
#include "core/command_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/download/batch.h"
#include "core/error_codes.h"
#include "core/http/client.h"
#include "core/task.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

// `error_detail` starts from this text for most kinds, so a changed template changes the details
// users see as well.
TEST(CoreErrorText, DiagnosticTemplates) {
  struct Case {
    CoreError error;
    std::string text;
  };
  // The 503 row has a cause, "timeout", that doesn't show: a network error's text leaves its cause
  // to `error_detail`, while the I/O and JSON texts include theirs. The last rows tell an absent
  // area detail, which adds nothing, from an empty one, which still prints "()".
  const Case cases[] = {
      {CoreError::network("https://a.example/x"), "request to https://a.example/x failed"},
      {CoreError::network("https://a.example/x", 503, ErrorSource("timeout")),
       "request to https://a.example/x failed with status 503"},
      {CoreError::io("/tmp/f", IoSource(std::make_error_code(std::errc::io_error), "boom")), "/tmp/f: boom"},
      {CoreError::json("settings", "bad"), "invalid JSON in settings: bad"},
      {CoreError::hash_mismatch("x.jar", "aa", "bb"), "hash mismatch for x.jar: expected aa, got bb"},
      {CoreError::size_mismatch("x.jar", 10, 9), "size mismatch for x.jar: expected 10 bytes, got 9"},
      {CoreError::cancelled(), "cancelled"},
      {CoreError::not_found("The user data folder"), "not found: The user data folder"},
      {CoreError::invalid_input("Nope."), "invalid input: Nope."},
      {CoreError::invalid_data("index", "short"), "invalid data in index: short"},
      {CoreError::area("security_blocked", "Blocked."), "security_blocked: Blocked."},
      {CoreError::area("c", "E.", {}, std::string("d")), "c: E. (d)"},
      {CoreError::area("c", "E.", {}, std::string()), "c: E. ()"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(CoreErrorText, CauseOnlyForNetworkIoJson) {
  // Being a network error isn't enough: this one was made without a cause, the next one with.
  EXPECT_FALSE(CoreError::network("u", 500).source());
  EXPECT_TRUE(CoreError::network("u", std::nullopt, ErrorSource("x")).source());
  EXPECT_TRUE(CoreError::json("c", "t").source());
  EXPECT_FALSE(CoreError::area("c", "E.").source());
  EXPECT_FALSE(CoreError::hash_mismatch("a", "b", "c").source());
}

TEST(CommandErrorTest, CodesAndMessages) {
  struct Case {
    CoreError error;
    std::string code;
    std::string message;
  };
  // The first row has neither status nor cause, so it counts as a server never reached. The second
  // has a URL without a host, which brings in "The server", and a 404, which has its own sentence.
  // Of the errno rows only ENOSPC means a full disk; EDQUOT stays a general I/O error. Invalid
  // input and area errors pass their own sentence through unchanged.
  const Case cases[] = {
      {CoreError::network("https://h.example:8080/p?q"), "network",
       "Couldn't reach h.example:8080. Check your internet connection."},
      {CoreError::network("/just/a/path", 404), "network", "The server doesn't have this file."},
      {CoreError::network("https://h.example", 500), "network",
       "h.example answered with an error (500). Try again later."},
      {CoreError::io_errno("/f", ENOSPC), "disk_full", "Your disk is full."},
      {CoreError::io_errno("/f", EACCES), "no_permission", "The launcher isn't allowed to access a file it needs."},
      {CoreError::io_errno("/f", EPERM), "no_permission", "The launcher isn't allowed to access a file it needs."},
      {CoreError::io_errno("/f", EEXIST), "io", "A file couldn't be read or written."},
      {CoreError::io_errno("/f", EDQUOT), "io", "A file couldn't be read or written."},
      {CoreError::json("x", "y"), "json", "Some data is damaged or in an unknown format."},
      {CoreError::size_mismatch("x", 1, 2), "size_mismatch", "A downloaded file was damaged. Try again."},
      {CoreError::cancelled(), "cancelled", "Cancelled."},
      {CoreError::not_found("The user data folder"), "not_found", "The user data folder wasn't found."},
      {CoreError::invalid_input("Unsafe path \"..\"."), "invalid_input", "Unsafe path \"..\"."},
      {CoreError::area("dev_unknown_server", "No such server."), "dev_unknown_server", "No such server."},
  };
  for (const auto& c : cases) {
    // The dump names the failing row, as the loop goes on after a mismatch.
    EXPECT_EQ(error_code(c.error), c.code) << c.error.debug_dump();
    EXPECT_EQ(error_user_message(c.error), c.message) << c.error.debug_dump();
    // The front end has words for every code the list holds.
    EXPECT_NE(std::ranges::find(kErrorCodes, c.code), std::end(kErrorCodes)) << c.code;
  }
}

// A server that was reached and didn't answer in time is its own code,
// told from the HTTP client's words; one never reached (refused, or its
// connect or name lookup ran out of time) stays a connection failure, as
// does a server that answered with a status.
TEST(CommandErrorTest, ATimeOutAfterTheConnectionIsWordedApartFromAServerNeverReached) {
  struct Case {
    std::optional<std::uint16_t> status;
    std::string text;
    std::string code;
  };
  // "Timeout was reached" opens the texts of both kinds, so it can't decide; the words after it
  // do. The 504 row repeats the first row's text, but its status shows that the server answered,
  // so it stays "network".
  const Case cases[] = {
      {std::nullopt, "Timeout was reached: Operation timed out after 30001 milliseconds with 0 bytes received",
       "network_timed_out"},
      {std::nullopt,
       "Timeout was reached: Operation timed out after 2000 milliseconds with 10 out of 99 bytes received",
       "network_timed_out"},
      {std::nullopt, "Timeout was reached: Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds",
       "network_timed_out"},
      {std::nullopt, "Timeout was reached: Connection timed out after 10002 milliseconds", "network"},
      {std::nullopt, "Timeout was reached: Resolving timed out after 5000 milliseconds", "network"},
      {std::nullopt, "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused",
       "network"},
      {504, "Timeout was reached: Operation timed out after 30001 milliseconds with 0 bytes received", "network"},
  };
  for (const Case& c : cases) {
    const auto e = CoreError::network("https://cdn.example/a.jar", c.status, ErrorSource(c.text));
    EXPECT_EQ(error_code(e), c.code) << c.text;
    if (c.code == "network_timed_out") {
      EXPECT_EQ(error_user_message(e), "cdn.example took too long to answer. Try again later.") << c.text;
    } else if (!c.status) {
      // The 504 row matches neither branch: only its code is checked here.
      EXPECT_EQ(error_user_message(e), "Couldn't reach cdn.example. Check your internet connection.") << c.text;
    }
  }
  // A cause further down the chain says it as well.
  const auto deep = CoreError::network(
      "https://cdn.example/a.jar", std::nullopt,
      ErrorSource("download failed", std::make_shared<ErrorSource>("Timeout was reached: Operation too slow.")));
  // "download failed" has neither of the telling phrases, so the walk has to go on to the cause,
  // where "Operation too slow" settles it.
  EXPECT_EQ(error_code(deep), "network_timed_out");
}

// The same against real servers on loopback: one that takes the connection
// and never answers (the system completes the connection for its listener,
// which never reads), through a download past its least speed and a request
// past its time limit, and a port that refuses connections. The download
// keeps naming its file.
TEST(CommandErrorTest, ADownloadFromAServerThatNeverAnswersTimesOut) {
  // `listener` isn't used again, but it has to stay open until the transfers are over: once it
  // stops listening, the port would refuse connections and the "no answer" cases would turn into
  // refused ones.
  auto [listener, silent] = varu::testing::listen_loopback();
  const std::uint16_t refused = varu::testing::refused_loopback_port();
  HttpClientConfig config;
  // A proxy set in the environment could otherwise come between the client and the loopback ports
  // and change how the transfers fail.
  config.env_proxies = false;
  // Keeps the download from the silent server short; the plain request below sets its own limit of
  // 300 ms.
  config.read_timeout = std::chrono::seconds(1);
  const HttpClient client = *HttpClient::build(config);
  varu::testing::TempDir dir;
  const auto download = [&](std::uint16_t port) {
    DownloadItem item;
    item.urls = {fmt::format("http://127.0.0.1:{}/sodium-0.6.jar", port)};
    // The item has no size, so the batch would take any regular file at this path as already in
    // place and fetch nothing. A folder of the test's own avoids that.
    item.dest = (dir / "mods" / "sodium-0.6.jar").string();
    DownloadPolicy policy;
    // One try is enough: another would only repeat the same wait.
    policy.attempts = 1;
    const StartedTask task = create_detached_task("test");
    // On a failure the batch cancels its own child token, not this task, so it returns the network
    // error it recorded and not a cancelled one.
    auto got = download_batch(Downloader(client, policy), {item}, task.handle, false);
    // A transfer that passes becomes an error of another kind, so the check for `NetworkError`
    // below fails and prints this sentence.
    return got ? CoreError::area("unexpected", "The download passed.") : got.error();
  };
  const auto request = [&](std::uint16_t port) {
    HttpRequest r{.url = fmt::format("http://127.0.0.1:{}/v2/project/x", port)};
    r.timeout = std::chrono::milliseconds(300);
    auto got = send_checked(client, r);
    return got ? CoreError::area("unexpected", "The request passed.") : got.error();
  };
  struct Case {
    std::string name;
    CoreError error;
    std::uint16_t port;
    std::string code;
    std::string message;
  };
  // The four transfers run here, one after the other, while the table is filled; the loop only
  // looks at their errors.
  const Case cases[] = {
      {"download, no answer", download(silent), silent, "network_timed_out",
       "{} took too long to answer. Try again later."},
      {"request, no answer", request(silent), silent, "network_timed_out",
       "{} took too long to answer. Try again later."},
      {"download, refused", download(refused), refused, "network",
       "Couldn't reach {}. Check your internet connection."},
      {"request, refused", request(refused), refused, "network", "Couldn't reach {}. Check your internet connection."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = fmt::format("127.0.0.1:{}", c.port);
    // Has to stop the test: an error of another kind may have no params, and `[0]` below would
    // then read past the end.
    ASSERT_TRUE(c.error.is<NetworkError>()) << c.error.to_string();
    EXPECT_EQ(error_code(c.error), c.code) << error_detail(c.error).value_or("");
    // The sentence comes from the table at run time, so `fmt::runtime` is needed in place of the
    // compile-time format check.
    EXPECT_EQ(error_user_message(c.error), fmt::format(fmt::runtime(c.message), host));
    EXPECT_EQ(error_params(c.error)[0], (Param{"host", host}));
    if (c.name.starts_with("download")) {
      // `error_params` adds the file after the host and any status, so it is the last one.
      EXPECT_EQ(error_params(c.error).back(), (Param{"file", std::string("sodium-0.6.jar")}));
    }
  }
}

TEST(CommandErrorTest, HostForMessages) {
  EXPECT_EQ(url_host_for_message("https://user@host:1/x"), "user@host:1");
  EXPECT_EQ(url_host_for_message("host.example/x"), "host.example");
  EXPECT_EQ(url_host_for_message("/x"), "The server");
  // The scheme takes up the whole text: the rest starts at 8, the text's length, and is empty.
  EXPECT_EQ(url_host_for_message("https://"), "The server");
  EXPECT_EQ(url_host_for_message("a#b"), "a");
}

TEST(CommandErrorTest, ParamsAndDetail) {
  // Nothing follows the "://", so the params name "The server", while the detail still shows the
  // URL as given.
  auto e = CoreError::network("://", 404);
  auto params = error_params(e);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], (Param{"host", std::string("The server")}));
  EXPECT_EQ(params[1], (Param{"status", std::int64_t{404}}));
  EXPECT_EQ(error_detail(e), "request to :// failed with status 404");

  EXPECT_FALSE(error_detail(CoreError::cancelled()));
  EXPECT_FALSE(error_detail(CoreError::invalid_input("x")));
  // An area error made without a detail has none: its code and sentence aren't used in its place.
  EXPECT_FALSE(error_detail(CoreError::area("a", "b")));
  EXPECT_EQ(error_detail(CoreError::not_found("X")), "not found: X");
}

TEST(CommandErrorTest, DetailWalksCauseChainWithoutRepeats) {
  auto deep = std::make_shared<ErrorSource>("connection refused");
  auto mid = std::make_shared<ErrorSource>("failed", deep);  // "failed" is already in the text
  auto e = CoreError::network("https://h/x", std::nullopt, ErrorSource("curl error 7", mid));
  EXPECT_EQ(error_detail(e), "request to https://h/x failed: curl error 7: connection refused");

  auto io = CoreError::io("/p", IoSource(std::make_error_code(std::errc::io_error), "disk gone",
                                         std::make_shared<ErrorSource>("sector 9")));
  // "disk gone" is in the I/O text from the start, so only the cause beneath it is added.
  EXPECT_EQ(error_detail(io), "/p: disk gone: sector 9");
}

TEST(CommandErrorTest, WithParamReplacesInPlaceOrAppends) {
  auto e = CoreError::area("c", "E.", {{"a", std::string("1")}, {"b", std::int64_t{2}}});
  // "a" keeps its place at index 0 and "b" stays at 1, so the unknown name "c" lands at 2 and the
  // count is 3.
  e = error_with_param(std::move(e), "a", "x");
  e = error_with_param(std::move(e), "c", "y");
  const auto& p = e.get<AreaError>()->said.params;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (Param{"a", std::string("x")}));
  EXPECT_EQ(p[2], (Param{"c", std::string("y")}));

  // A network error's params are made from its URL on each call, so there is no stored "host" to
  // replace and "h" remains.
  auto n = error_with_param(CoreError::network("https://h", 500), "host", "z");
  EXPECT_EQ(error_params(n)[0].value, ParamValue(std::string("h")));
}

TEST(CommandErrorTest, JsonLeavesOutEmptyParamsAndAbsentDetail) {
  auto plain = command_error_json(command_error_from_core(CoreError::cancelled()));
  // Comparing the dumped text checks the order of the keys too, which `ordered_json` keeps as they
  // were added.
  EXPECT_EQ(plain.dump(), R"({"code":"cancelled","message":"Cancelled."})");
  auto net = command_error_json(command_error_from_core(CoreError::network("https://h/x", 404)));
  EXPECT_EQ(net.dump(),
            R"({"code":"network","params":{"host":"h","status":404},"message":"h doesn't have this file.",)"
            R"("detail":"request to https://h/x failed with status 404"})");
}

}  // namespace
}  // namespace varu::core
