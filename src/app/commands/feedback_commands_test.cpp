/*
 * Runs the poll command through the dispatcher against a local HTTP server, from a missing service
 * client through a good answer to malformed ones. The fixture registers telemetry but no service
 * client, so the first call finds none; the test then adds a client aimed at the server and swaps
 * the route's reply before each further group of calls.
 */
#include "app/commands/feedback_commands.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"
#include "app/service_api.h"
#include "core/telemetry/telemetry.h"
#include "tests/support/http_server.h"

namespace varu::app {
namespace {

using varu::testing::HttpServer;
using varu::testing::Reply;

class FeedbackCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    telemetry = core::telemetry::usage_data_manager(dir.path(), true, core::SystemSummary{}, nullptr);
    app.state().manage(telemetry);
  }
  // Kept beside the app's own reference so the test can read the installation id it expects in the
  // request.
  std::shared_ptr<core::telemetry::Telemetry> telemetry;
  HttpServer server;
};

TEST_F(FeedbackCommandsTest, PollsListThroughTheDispatcher) {
  // Without the service API.
  EXPECT_EQ(call("polls_list", {{"lang", "en"}}).code(), "feedback_unavailable");

  app.state().manage(service_api_client(core::shared_http_client(), server.url("/")));
  // One poll arrives as an object and one as an array of values in field order, and both are
  // accepted. The null description and the unknown `extra` are left out of the answer.
  server.route("/launcher/polls",
               Reply{.body = R"([{"id":"1","key":"maps","title":"Maps?","description":null,"status":"open","voted":false,"extra":1},
                                 ["2","skins","Skins?","More skins","closed",true]])"});
  const auto r = call("polls_list", {{"lang", "pt BR"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"([{"id":"1","key":"maps","title":"Maps?","status":"open","voted":false},)"
                    R"({"id":"2","key":"skins","title":"Skins?","description":"More skins","status":"closed","voted":true}])");
  std::string install_id;
  {
    std::lock_guard lock(telemetry->mutex);
    install_id = telemetry->state.installation_id;
  }
  // The query is form-encoded, so the space in `pt BR` goes out as `+`.
  EXPECT_EQ(server.requests("/launcher/polls").back().target, "/launcher/polls?installId=" + install_id + "&lang=pt+BR");

  // An unknown status, a missing field or a duplicate key fails the whole list.
  for (const char* body : {R"([{"id":"1","key":"k","title":"t","status":"draft","voted":false}])",
                           R"([{"id":"1","key":"k","status":"open","voted":false}])",
                           R"([{"id":"1","id":"2","key":"k","title":"t","status":"open","voted":false}])",
                           R"({"polls":[]})"}) {
    server.route("/launcher/polls", Reply{.body = body});
    const auto bad = call("polls_list", {{"lang", "en"}});
    EXPECT_EQ(bad.code(), "json") << body << " " << bad.text;
  }
  EXPECT_FALSE(call("polls_list").ok);  // `lang` is required
}

}  // namespace
}  // namespace varu::app
