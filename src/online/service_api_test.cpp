#include "online/service_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/command_error.h"
#include "core/http/factories.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_socket.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using varu::testing::HttpServer;
using varu::testing::Reply;

TEST(ServiceApi, BaseLosesEveryTrailingSlash) {
  const struct {
    std::optional<std::string> in, out;
  } cases[] = {{"http://127.0.0.1:8/api//", "http://127.0.0.1:8/api"}, {"http://x/", "http://x"}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(service_api_client(core::shared_http_client(), c.in).base, c.out);
}

// A service that took the connection and holds its answer back, or sends it
// two bytes a second, ran past the call's limit: it took too long, said
// apart from a service that couldn't be reached at all.
TEST(ServiceApi, AServiceThatNeverAnswersTookTooLong) {
  HttpServer server;
  server.route("/held", Reply{.body = "{}", .delay = 120s});
  server.route("/trickle", Reply{.body = std::string(240, ' ') + "{}", .chunk_size = 2, .chunk_delay = 1s});
  const std::string refused = "http://127.0.0.1:" + std::to_string(varu::testing::refused_loopback_port()) + "/x";
  const struct {
    std::string url, code, message_end;
  } cases[] = {
      {server.url("/held"), "network_timed_out", " took too long to answer. Try again later."},
      {server.url("/trickle"), "network_timed_out", " took too long to answer. Try again later."},
      {refused, "network", ". Check your internet connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto sent = service_send(core::shared_http_client(), ServiceRequest{.url = c.url, .limit = 400ms});
    ASSERT_FALSE(sent);
    const core::CommandError said = core::command_error_from_core(sent.error());
    EXPECT_EQ(said.code, c.code) << sent.error().to_string();
    EXPECT_TRUE(said.message.ends_with(c.message_end)) << said.message;
    EXPECT_TRUE(said.message.starts_with("127.0.0.1") || said.message.starts_with("Couldn't reach 127.0.0.1"))
        << said.message;
  }
}

}  // namespace
}  // namespace varu::online
