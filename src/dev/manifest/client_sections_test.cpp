/*
 * Checks how {mc} is filled in for relative and absolute mod paths, and what an unknown
 * placeholder reports.
 */
#include "dev/manifest/client_sections.h"

#include <gtest/gtest.h>

#include "core/command_error.h"

namespace varu::dev {
namespace {

TEST(ClientSections, ExpandMcPlaceholder) {
  EXPECT_EQ(expand_mc_placeholder("/ws", "build/libs/chatkit+{mc}.jar", "1.21.4").value(),
            "/ws/build/libs/chatkit+1.21.4.jar");
  // Doubled braces are an escape: they come out as a literal "{mc}" and the version isn't put in.
  EXPECT_EQ(expand_mc_placeholder("/ws", "mods/{{mc}}", "1.21.4").value(), "/ws/mods/{mc}");
  EXPECT_EQ(expand_mc_placeholder("/ws", "/abs/{mc}.jar", "1.20").value(), "/abs/1.20.jar");
  auto bad = expand_mc_placeholder("/ws", "mods/{version}.jar", "1.21");
  ASSERT_FALSE(bad);
  EXPECT_EQ(core::error_code(bad.error()), "invalid_input");
  EXPECT_EQ(core::error_user_message(bad.error()), "No value for {version}.");
}

}  // namespace
}  // namespace varu::dev
