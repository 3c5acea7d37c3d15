#include "core/async/run_blocking.h"
#include "game/meta/game_state.h"
#include "game/meta/protocol.h"

namespace varu::game {

std::optional<std::int32_t> protocol_table_from_manifest(MetaState& state, std::string_view version_id) {
  if (auto cached = state.protocol_cache().get(version_id)) return cached;
  auto jar = state.paths().version_jar_path(version_id);
  auto from_jar = core::async::run_blocking(
      [&jar]() -> core::Result<std::optional<std::int32_t>> { return jar_protocol_version(jar); });
  if (from_jar && *from_jar) {
    state.protocol_cache().put(std::string(version_id), **from_jar);
    return *from_jar;
  }
  return known_protocol_of(version_id);
}

}  // namespace varu::game
