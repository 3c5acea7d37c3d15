#include "desktop/file_drop.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace varu::desktop {
namespace {

TEST(LocalPathsOf, KeepsThisComputersFilesInOrder) {
  const std::string here = std::string("file://") + g_get_host_name() + "/srv/skin.png";
  EXPECT_EQ(local_paths_of({"file:///home/a/My%20Skin.png", "https://example.org/x.png", "file://localhost/tmp/b.png",
                            "file://elsewhere.example/tmp/c.png", "not a uri", here, "file:///tmp/%C3%A9t%C3%A9.png"}),
            (std::vector<std::string>{"/home/a/My Skin.png", "/tmp/b.png", "/srv/skin.png", "/tmp/été.png"}));
  EXPECT_TRUE(local_paths_of({}).empty());
}

}  // namespace
}  // namespace varu::desktop
