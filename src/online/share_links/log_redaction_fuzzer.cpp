// Fuzz target: the redaction a log gets before it leaves the machine. A
// secret of the context never survives it, wherever it stands in the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "online/share_links/log_redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string secret = "Zq7secretValue";
  const varu::online::RedactionContext context{
      .user_names = {"bob"}, .emails = {"bob@home.example"}, .secrets = {secret}};
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string planted = std::string(text.substr(0, cut)) + secret + std::string(text.substr(cut));
  const std::string out = varu::online::redact_log_text(planted, context);
  if (out.find(secret) != std::string::npos) __builtin_trap();
  (void)varu::online::log_tail_for_share(text);
  return 0;
}
