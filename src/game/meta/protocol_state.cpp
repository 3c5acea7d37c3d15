/*
 * Answers protocol questions with the help of MetaState: the number of one version from cache, jar
 * or table, and the newest pair from the stored manifest. The second lookup goes through the
 * first, so it may also fill the cache.
 */
#include "core/http/cache.h"
#include "core/util/fs.h"
#include "core/json/document.h"
#include "game/meta/game_state.h"
#include "game/meta/manifest.h"
#include "game/meta/protocol.h"

namespace varu::game {

std::optional<std::int32_t> protocol_table_from_manifest(MetaState& state, std::string_view version_id) {
  if (auto cached = state.protocol_cache().get(version_id)) return cached;
  auto jar = state.paths().version_jar_path(version_id);
  // The jar is asked before the table, so its own number wins where the two differ.
  if (auto from_jar = jar_protocol_version(jar)) {
    state.protocol_cache().put(std::string(version_id), *from_jar);
    return from_jar;
  }
  return known_protocol_of(version_id);
}

NewestProtocol fetch_protocol_table(MetaState& state, const std::string& manifest_url) {
  NewestProtocol newest{std::string(kNewestKnownVersion), kNewestKnownProtocol};
  auto text = core::read_file_if_present(core::http_cache_path(state.paths().meta_dir(), manifest_url));
  if (!text || !*text) return newest;
  auto doc = core::json::Document::parse(**text);
  if (!doc) return newest;
  auto latest = read_manifest_latest(doc->root());
  if (!latest || latest->release.empty()) return newest;
  auto protocol = protocol_table_from_manifest(state, latest->release);
  // An equal number keeps the built-in name. No table row exceeds 779, so only a cached or jar
  // number can pass.
  if (protocol && *protocol > kNewestKnownProtocol) return {latest->release, *protocol};
  return newest;
}

}  // namespace varu::game
