/*
 * Runs the security gate over hand-made notices and checks both its answer and the log, with a
 * capture that is set up before the first call so that it sees them all.
 */
#include "dev/clients/client_security.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "tests/support/log_capture.h"

namespace varu::dev {
namespace {

// Fills in one fixed mod, since the checks here turn on the rule, the kind and the message.
game::SecurityNotice notice(std::string rule, std::string kind, std::map<std::string, std::string> message) {
  game::SecurityNotice n;
  n.rule = std::move(rule);
  n.kind = std::move(kind);
  n.message = std::move(message);
  n.mods = {"badmod"};
  return n;
}

TEST(ClientSecurity, TheFirstBlockingMatchStopsTheLaunch) {
  testing::TempDir dir;
  testing::LogCapture log(dir, "warn");
  EXPECT_TRUE(check_client_security({}, "workspace mods"));
  EXPECT_TRUE(check_client_security({notice("r-warn", "warn", {{"en", "careful"}})}, "workspace mods"));

  // The warning in front must be passed over, and of the two blocking rules the earlier one must
  // be named.
  auto r = check_client_security({notice("r-warn", "warn", {{"en", "careful"}}),
                                  notice("r-block", "block", {{"de", "nein"}, {"en", "Remove badmod."}}),
                                  notice("r-later", "block", {{"en", "later"}})},
                                 "workspace mods");
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "security_blocked");
  EXPECT_EQ(core::error_user_message(r.error()), "Blocked by Varu: Remove badmod.");
  EXPECT_EQ(log.count("test clients of workspace mods blocked by security rule r-block: Remove badmod."), 1u);
  // One line after three calls: the two that passed and the later blocking rule logged nothing.
  EXPECT_EQ(log.count("varu_dev::clients::launch"), 1u);

  // Without an English text the rule id stands for the message.
  auto no_en = check_client_security({notice("r-de", "block", {{"de", "nein"}})}, "the instance");
  ASSERT_FALSE(no_en);
  EXPECT_EQ(log.count("test clients of the instance blocked by security rule r-de: r-de"), 1u);
}

}  // namespace
}  // namespace varu::dev
