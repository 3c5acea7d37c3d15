// Fuzz target: the NBT reader (servers.dat, level.dat), plain or gzip. A
// document that reads is written again, and what is written must read.
#include <cstdint>
#include <string_view>

#include "core/util/nbt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto root = varu::core::nbt_read_file_bytes(bytes);
  if (!root) return 0;
  (void)varu::core::nbt_compound_get_int(*root, "version");
  (void)varu::core::nbt_compound_get_bool(*root, "hidden");
  (void)varu::core::nbt_compound_get_str(*root, "ip");
  for (bool gzip : {false, true}) {
    auto written = varu::core::nbt_write_file_bytes(*root, gzip);
    if (written && !varu::core::nbt_read_file_bytes(*written)) __builtin_trap();
  }
  return 0;
}
