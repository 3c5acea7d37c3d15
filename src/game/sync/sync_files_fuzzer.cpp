// Fuzz target: the settings-sync files an instance and a game leave: the
// snapshot and `options.txt`, read and written back.
#include <cstdint>
#include <string_view>

#include "game/sync/options_file.h"
#include "game/sync/sync_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)varu::game::sync::decode_snapshot(bytes, "snapshot");
  const auto file = varu::game::sync::parse_options_file(bytes);
  (void)varu::game::sync::parse_options_file(varu::game::sync::render_options_file(file));
  return 0;
}
