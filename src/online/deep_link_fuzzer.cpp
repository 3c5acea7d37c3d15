// Fuzz target: the launcher's links ("varu://…" and share pages).
#include <cstdint>
#include <string_view>

#include "online/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)varu::online::is_varu_link(text);
  (void)varu::online::parse_deep_link(text);
  (void)varu::online::parse_deep_link(text, "https://share.example/s/");
  return 0;
}
