// The template tests' fixture: the loopback world of `TemplateWorld` over
// the Modrinth fixture's fake and client, and the dev host's game services
// made over the rig's data folder with every outside service a fake.
#pragma once

#include <memory>

#include "content/modrinth/modrinth_test_support.h"
#include "dev/templates/template_services.h"
#include "dev/templates/template_world_test_support.h"

namespace varu::dev::testing {

class TemplateRigTest : public content::ModrinthTest, public TemplateWorld {
 protected:
  TemplateRigTest() : TemplateWorld(fake_) {}

  // What the dev host makes its game services from, pointed at the fakes.
  GameServiceParts loopback_parts() { return service_parts(); }

  // Game options over the rig's data folder, its Java taken as Java 17 and 21.
  game::GameOptions rig_game_options() {
    game::GameOptions options{.paths = rig.paths};
    options.settings = [java = rig.java] {
      core::Settings s;
      s.java_overrides[17] = java.string();
      s.java_overrides[21] = java.string();
      return s;
    };
    return options;
  }

  // The handle as the dev host makes it, over a game state of `options`
  // whose wiring the dev host fills.
  std::shared_ptr<const TemplateServices> host_game_services(game::GameOptions options) {
    const GameServiceParts parts = loopback_parts();
    wire_dev_game_options(options, parts);
    return template_services_new(game::Game::create(std::move(options)), parts);
  }
};

}  // namespace varu::dev::testing
