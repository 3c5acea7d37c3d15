/*
 * Builds a set from defaults and two extra grants, then checks commands by their exact refusal
 * text and URLs against the opener's scope.
 */
#include "desktop/permissions.h"

#include <gtest/gtest.h>

namespace varu::desktop {
namespace {

TEST(Permissions, GrantsOnlyItsCommandsAndOpenerUrls) {
  Permissions p = Permissions::core_defaults();
  // The deep-link defaults are left out on purpose: the refusal of get_current below depends on
  // it.
  p.merge(Permissions::opener_defaults()).merge(Permissions::dialog_defaults());
  p.allow("window", {"start_dragging", "minimize"});

  EXPECT_EQ(p.check("plugin:window|start_dragging"), std::nullopt);
  EXPECT_EQ(p.check("plugin:window|minimize"), std::nullopt);
  EXPECT_EQ(p.check("plugin:window|is_maximized"), std::nullopt);
  EXPECT_EQ(p.check("plugin:dialog|open"), std::nullopt);
  EXPECT_EQ(p.check("plugin:window|set_size"), "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(p.check("plugin:window|set_fullscreen"), "Command plugin:window|set_fullscreen not allowed by ACL");
  EXPECT_EQ(p.check("plugin:deep-link|get_current"), "Command plugin:deep-link|get_current not allowed by ACL");
  // Without the window extras, the core set doesn't let a page close or drag.
  EXPECT_FALSE(Permissions::core_defaults().allowed("plugin:window|close"));
  // Granted in `p` above, yet refused here, because core_defaults returns a new object that later
  // grants to `p` don't touch.
  EXPECT_FALSE(Permissions::core_defaults().allowed("plugin:window|start_dragging"));

  for (const char* url : {"https://example.com/x", "http://a.b", "mailto:me@example.com", "tel:+3312345"})
    EXPECT_TRUE(p.url_allowed(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "HTTPS://x"})
    EXPECT_FALSE(p.url_allowed(url)) << url;
}

}  // namespace
}  // namespace varu::desktop
