/*
 * Checks that an action is found by its exact name only, and that a failed lookup names the
 * workspace and lists the actions there are.
 */
#include "dev/manifest/manifest_lookups.h"

#include <gtest/gtest.h>

#include "core/command_error.h"

namespace varu::dev {
namespace {

TEST(ManifestLookups, FindsAnActionByItsExactName) {
  LoadedWorkspace m{.id = "shop"};
  m.manifest.actions["build"] = ActionSpec{.run = {"gradle", "build"}};
  // Differs from "build" in case alone, so a lookup that folded case could pick the wrong spec. It
  // also shows the order: "B" sorts before "b" in bytes.
  m.manifest.actions["Build"] = ActionSpec{.run = {"other"}};
  m.manifest.actions["deploy"] = ActionSpec{};
  auto found = find_workspace_action(m, "build");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)->run, (std::vector<std::string>{"gradle", "build"}));

  auto missing = find_workspace_action(m, "BUILD");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(core::error_code(missing.error()), "dev_unknown_action");
  EXPECT_EQ(core::error_user_message(missing.error()), "The workspace shop has no action \"BUILD\".");
  EXPECT_EQ(core::error_detail(missing.error()), "actions: Build, build, deploy");  // byte order
}

}  // namespace
}  // namespace varu::dev
