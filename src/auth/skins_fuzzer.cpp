// Fuzz target: the check of a skin PNG the user picks (signature, header,
// decode under the allocation cap, size rules), then what is read from an
// accepted image.
#include <cstdint>
#include <string_view>

#include "auth/skins.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto image = varu::auth::skins::check_png(bytes);
  if (image) (void)varu::auth::skins::looks_slim(*image);
  return 0;
}
