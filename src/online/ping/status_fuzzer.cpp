// Fuzz target: a server's status answer (the packet, its JSON, the chat
// text of its description and the legacy reply) as the ping reads them.
#include <cstdint>
#include <string_view>

#include "online/ping/chat_text.h"
#include "online/ping/codec.h"
#include "online/ping/status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)varu::online::read_server_status(bytes);
  if (auto json = varu::online::parse_status_response(bytes)) (void)varu::online::read_server_status(*json);
  (void)varu::online::parse_legacy_reply(bytes);
  (void)varu::online::strip_formatting_codes(bytes);
  return 0;
}
