// Test fixture of the commands that create and set up Fabric instances: the
// command fixture with the version manifest fetched through the game
// services, installs served against the fake metadata service (1.21 its
// latest release) and a loopback Fabric meta service, and a client of the
// loopback Modrinth managed as the content state. Each test serves the
// Fabric loaders it needs.
#pragma once

#include "app/commands/dispatch_test_support.h"
#include "content/modrinth/client.h"
#include "core/endpoints.h"
#include "core/http/factories.h"
#include "game/state/game.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_modrinth.h"

namespace varu::app::testing {

class FabricCommandFixture : public CommandFixture {
 protected:
  void adjust_game_options(game::GameOptions& options) override { manifest_through_services(options); }

  void SetUp() override {
    CommandFixture::SetUp();
    serve_installs([this](core::Endpoints& e) { e.set(core::Endpoint::FabricMeta, loaders.server().url("/fabric")); });
    mojang->set_latest("1.21");
    auto client = content::modrinth_client_with_base(core::shared_http_client(), modrinth.v2());
    ASSERT_TRUE(client);
    app.state().manage(*client);
  }

  varu::testing::FakeLoaders loaders;
  varu::testing::FakeModrinth modrinth;
};

}  // namespace varu::app::testing
