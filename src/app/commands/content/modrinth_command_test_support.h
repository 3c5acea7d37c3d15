// Test fixture of the commands that install content: the command fixture
// with the loopback Modrinth managed as the content state, its file host and
// the loopback loader services, and game services pointed at them.
#pragma once

#include <functional>

#include "app/commands/dispatch_test_support.h"
#include "content/content/install_test_support.h"
#include "content/modrinth/client.h"
#include "core/endpoints.h"
#include "core/http/factories.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_modrinth.h"

namespace varu::app::testing {

class ModrinthCommandFixture : public CommandFixture {
 protected:
  // Manages a client of the fake Modrinth and registers game services whose
  // files come from the fake file host; `point_loaders` names the loader
  // services the installs use.
  void serve_content(const std::function<void(core::Endpoints&)>& point_loaders) {
    auto client = content::modrinth_client_with_base(core::shared_http_client(), modrinth.v2(), "https://modrinth.test");
    ASSERT_TRUE(client);
    app.state().manage(*client);
    serve_installs([&](core::Endpoints& e) {
      e.set(core::Endpoint::ModrinthCdn, cdn.server.url());
      point_loaders(e);
    });
  }

  varu::testing::FakeModrinth modrinth;
  content::testing::FakeCdn cdn;
  // The loader services: nothing until a test serves a loader's profile.
  varu::testing::FakeLoaders loaders;
};

}  // namespace varu::app::testing
