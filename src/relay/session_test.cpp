// Relay sessions and the connection task against the stand-in relay: the
// greeting's answers, the relay's closes, stop, and reconnection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "relay/client.h"
#include "relay/relay_test_support.h"
#include "relay/stand_in_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::relay {
namespace {

using testing::StandInRelay;
using testing::await_state;
using testing::pinned_config;
using Kind = RelayState::Kind;

TEST(RelaySession, ReadyPublishesTheShareAndStopEndsItPolitely) {
  StandInRelay relay({});
  ASSERT_TRUE(relay.ready());
  auto handle = relay_start(pinned_config(relay));
  auto state = handle.state();
  auto ready = await_state(state, Kind::Ready);
  ASSERT_TRUE(ready) << "last state: " << state.borrow().word() << " " << state.borrow().error;
  EXPECT_EQ(ready->info->code, "code0");
  EXPECT_EQ(ready->info->host, "play.example");
  EXPECT_EQ(ready->info->minecraft_port, 25565);
  EXPECT_EQ(ready->info->udp.at("voice"), 24454);
  auto hello = relay.wait_line("hello ");
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, R"(hello {"type":"hello","version":1,"token":"secret-token","udp":[],"http":[]})");
  std::move(handle).stop();
  EXPECT_TRUE(relay.wait_line("stop"));
}

}  // namespace
}  // namespace varu::relay
