// Fuzz target: a jar's declaration texts as the metadata parser reads them
// (fabric.mod.json, quilt.mod.json, mods.toml, neoforge.mods.toml).
#include <cstdint>
#include <string_view>

#include "content/content/declared_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kEntries[] = {"fabric.mod.json", "quilt.mod.json", "META-INF/mods.toml",
                                                  "META-INF/neoforge.mods.toml"};
  const std::string_view entry = kEntries[data[0] % 4];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)varu::content::declared_parse_fabric_quilt(entry, bytes, std::string("1.0"));
  return 0;
}
