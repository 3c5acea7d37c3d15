// Fuzz target: the asset index reader, over outside text. The usual shape
// is read straight from the text and the rest by the general JSON reader;
// whatever the text, both must give the same index or both refuse it.
#include <cstdint>
#include <string_view>

#include "game/meta/asset_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto direct = varu::game::read_asset_index(text, "fuzz");
  auto general = varu::game::read_asset_index_generally(text, "fuzz");
  if (direct.has_value() != general.has_value()) __builtin_trap();
  if (direct && !(*direct == *general)) __builtin_trap();
  return 0;
}
