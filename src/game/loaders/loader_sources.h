// Where the loader lists, profiles and installers come from: the shared HTTP
// context and the base URLs of the loader services, taken from the endpoints
// table (so its overrides apply) or set directly by tests.
#pragma once

#include <string>

#include "core/endpoints.h"
#include "core/http/factories.h"

namespace varu::game {

struct LoaderSources {
  const core::Http* http = nullptr;
  std::string fabric_meta;     // the Fabric meta API v2 root (".../v2")
  std::string quilt_meta;      // the Quilt meta API v3 root (".../v3")
  std::string forge_maven;     // Forge's maven root
  std::string neoforge_maven;  // NeoForge's releases repository (".../releases")
  std::string forge_files;     // Forge's files service root

  static LoaderSources from(const core::Http& http, const core::Endpoints& endpoints = core::Endpoints::process());
};

}  // namespace varu::game
