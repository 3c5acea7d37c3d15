// The template tests' fixture: the loopback world of `TemplateWorld` over
// the Modrinth fixture's fake and client.
#pragma once

#include "content/modrinth/modrinth_test_support.h"
#include "dev/templates/template_world_test_support.h"

namespace varu::dev::testing {

class TemplateRigTest : public content::ModrinthTest, public TemplateWorld {
 protected:
  TemplateRigTest() : TemplateWorld(fake_) {}
};

}  // namespace varu::dev::testing
