/*
 * Pins the offline identity to one known UUID and to the general form of such ids, and runs the
 * options reader over accepted and refused values.
 */
#include "dev/clients/client_identity.h"

#include <gtest/gtest.h>

namespace varu::dev {
namespace {

TEST(ClientIdentity, AnOfflinePlayerOfTheName) {
  const auto a = offline_identity("Tester1");
  EXPECT_EQ(a, offline_identity("Tester1"));
  EXPECT_NE(a.uuid, offline_identity("Tester2").uuid);
  EXPECT_EQ(a.name, "Tester1");
  ASSERT_EQ(a.uuid.size(), 32u);
  EXPECT_EQ(a.uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
  // In the 32 digits without hyphens, index 12 holds the UUID's version and index 16 its variant,
  // whose top bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(a.uuid[12], '3');
  EXPECT_NE(std::string("89ab").find(a.uuid[16]), std::string::npos);
  EXPECT_EQ(a.access_token, "0");
  EXPECT_EQ(a.user_type, "msa");
  EXPECT_FALSE(a.xuid);
  EXPECT_FALSE(a.client_id);
  // The name-based UUID every offline server gives the player.
  EXPECT_EQ(offline_identity("Notch").uuid, "b50ad385829d3141a2167e7d7539ba7f");
}

TEST(ClientIdentity, TheGraphicsBackendOfAnOptionsFile) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // The last case shows that an empty first value isn't made up for by a later line with a good
  // one.
  const Case cases[] = {
      {"fov:0.5\npreferredGraphicsBackend:\"vulkan\"\n", "vulkan"},
      {"preferredGraphicsBackend: opengl \r\n", "opengl"},
      {"preferredGraphicsBackend:open gl\n", std::nullopt},
      {"preferredgraphicsbackend:vulkan\n", std::nullopt},
      {"fov:0.5\n", std::nullopt},
      {"preferredGraphicsBackend:\npreferredGraphicsBackend:vulkan\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(preferred_graphics_backend(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace varu::dev
