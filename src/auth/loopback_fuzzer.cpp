// Fuzz target: the request parser of the sign-in's loopback server, over the
// head another local process or the browser sends.
#include <cstdint>
#include <string_view>

#include "auth/loopback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace loopback = varu::auth::loopback;
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  auto parsed = loopback::parse_redirect(head, "expected-state-123");
  if (parsed.page) (void)loopback::response(parsed.status, loopback::page_html(*parsed.page));
  return 0;
}
