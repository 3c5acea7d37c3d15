/*
 * Fills a GameOptions with the data folder and the two document sources rooted there, leaving its
 * other members empty.
 */
#include "game/state/game_config.h"

#include "core/security/document_store.h"

namespace varu::game {

GameOptions signed_documents_fetcher(const core::Paths& paths) {
  GameOptions options;
  options.paths = paths;
  options.security_rules = core::security::security_rules_source(paths.root);
  options.content_manifest = core::security::content_manifest_state(paths.root);
  return options;
}

}  // namespace varu::game
