/*
 * Runs dev_client_watch against two local HTTP servers, one acting as the dev host and one as the
 * client's Steward. The host is found through a record file, its list leads to the client's
 * folder, and the config there leads to the stream. One watch succeeds, then an unknown client and
 * a refused host call must fail with different errors.
 */
#include "app/commands/dev_clients.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/command_error.h"
#include "dev/host/host_info.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::RecordedRequest;
using testing::Reply;

const std::string kToken(64, 'e');

class Ends : public dev::FrameChannel {
 public:
  bool send_binary(std::string) override { return true; }
  bool send_json(const ordered_json&) override { return true; }
};

// A running host (this process's pid) that lists one test client whose
// Steward streams from `steward`, and a host call that fails on demand.
TEST(DevClientWatch, TheHostsListFindsTheClientAndItsStream) {
  testing::TempDir dir;
  testing::HttpServer host, steward;
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const fs::path client_dir = dir / "clients/c1";
  // The config names /mcp, while the stream is served at /stream on the same server, so the test
  // also covers getting from one address to the other.
  dir.write("clients/c1/config/steward/client-mcp.json",
            ordered_json{{"url", steward.url("/mcp")}, {"token", "tk"}}.dump());
  // Atomic because the test body sets it while the /api/call handler, which answers while the body
  // waits on a call, reads it.
  std::atomic<bool> fail_call{false};
  host.route("/api/info", [&](const RecordedRequest& r) {
    // The token in the record file must come back as a bearer header, or the host answers 401.
    if (r.header("Authorization") != "Bearer " + kToken) return Reply{.status = 401};
    dev::HostInfo info{.url = host.url(), .pid = pid, .protocol = 1, .version = "0.3.0",
                       .started_at = "2026-12-27T16:00:00Z", .exe = ""};
    return Reply{.body = dev::write_host_info(info).dump(), .content_type = "application/json"};
  });
  host.route("/api/call", [&](const RecordedRequest&) {
    if (fail_call) return Reply{.body = R"({"ok":false,"error":{"code":"dev_mode_off","message":"Off."}})",
                                .content_type = "application/json"};
    // The outer braces make an array and the next ones an object, so this is a list holding one
    // client. Its dir must be the folder where the Steward config was written.
    ordered_json list = {{{"id", "c1"}, {"name", "Bot"}, {"dir", client_dir.string()}, {"pid", 77}}};
    return Reply{.body = ordered_json{{"ok", true}, {"result", list}}.dump(), .content_type = "application/json"};
  });
  steward.route("/stream", Reply{.body = "--steward-frame--", .content_type = "multipart/x-mixed-replace"});
  fs::create_directories(dir / "dev");
  dev::HostInfo record{.url = host.url(), .token = kToken, .pid = pid, .protocol = 1, .version = "0.3.0",
                       .started_at = "2026-12-27T16:00:00Z", .exe = ""};
  ASSERT_TRUE(dev::write_host_info_file(dir / "dev", record));

  // The launch command is /bin/false, which exits at once, so the watch can succeed only through
  // the host already announced in the record file.
  auto client = new_host_client(dir / "dev", HostLaunch{"/bin/false", {}});
  auto watches = std::make_shared<dev::ClientWatches>();
  auto id = dev_client_watch(*client, watches, {.client_id = "c1"}, std::make_shared<Ends>());
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(*id, 1u);
  // The stream request may arrive after dev_client_watch has returned, so it is awaited rather
  // than counted at once.
  ASSERT_TRUE(steward.await_count("/stream", 1));
  // Checked before the later watches, which make host calls of their own.
  EXPECT_EQ(host.requests("/api/call").size(), 1u);
  EXPECT_NE(host.requests("/api/call")[0].body.find("dev_clients_list"), std::string::npos);

  auto unknown = dev_client_watch(*client, watches, {.client_id = "c2"}, std::make_shared<Ends>());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(core::error_code(unknown.error()), "dev_unknown_client");

  fail_call = true;
  // The same id that worked above, so the failure comes from the host's answer and must not be
  // reported as an unknown client.
  auto refused = dev_client_watch(*client, watches, {.client_id = "c1"}, std::make_shared<Ends>());
  ASSERT_FALSE(refused);
  EXPECT_NE(core::error_code(refused.error()), "dev_unknown_client");
  dev_client_watch_ack(*watches, 42);  // gone: nothing
}

}  // namespace
}  // namespace varu::app
