/*
 * Fills the sources from an endpoints table, adding the API version or repository segment where a
 * service needs one. Only the address of `http` is kept, so it must outlive the result.
 */
#include "game/loaders/loader_sources.h"

namespace varu::game {

LoaderSources LoaderSources::from(const core::Http& http, const core::Endpoints& endpoints) {
  LoaderSources s;
  s.http = &http;
  s.fabric_meta = endpoints.url(core::Endpoint::FabricMeta, "v2");
  s.quilt_meta = endpoints.url(core::Endpoint::QuiltMeta, "v3");
  s.forge_maven = endpoints.base(core::Endpoint::ForgeMaven);
  s.neoforge_maven = endpoints.url(core::Endpoint::NeoForgeMaven, "releases");
  s.forge_files = endpoints.base(core::Endpoint::ForgeFiles);
  return s;
}

}  // namespace varu::game
