/*
 * Makes the provider while the store is empty and registers a client afterwards, so one provider
 * shows both answers.
 */
#include "app/modrinth_provider.h"

#include <gtest/gtest.h>

#include "core/http/factories.h"

namespace varu::app {
namespace {

TEST(ModrinthProvider, TheManagedClientOnceRegisteredElseAFreshOne) {
  desktop::StateStore state;
  auto provider = modrinth_client_provider(state, core::shared_http_client());
  auto a = provider();
  auto b = provider();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);  // nothing registered: each call makes its own
  // The two clients share one HTTP client, but retiring the first leaves the second in use.
  a->set_api_retired();
  EXPECT_FALSE(b->api_retired());

  auto managed = content::modrinth_client_new(core::shared_http_client());
  state.manage(managed);
  EXPECT_EQ(provider(), managed);
  EXPECT_EQ(provider(), managed);
}

}  // namespace
}  // namespace varu::app
