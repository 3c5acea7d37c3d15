// Fuzz target: the dev bench's readers of a server folder's files:
// `server.properties` (a document that reads is written with a key set, and
// reads back with the key and its value), `server.json` and `running.json`.
#include <cstdint>
#include <string>
#include <string_view>

#include "dev/process/run_file.h"
#include "dev/records/props.h"
#include "dev/records/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = varu::dev::parse_properties(text);
  varu::dev::properties_set(doc, "rcon.password", "fuzz-Value1");
  const auto again = varu::dev::parse_properties(varu::dev::write_properties(doc));
  if (varu::dev::properties_get(again, "rcon.password") != std::optional<std::string>("fuzz-Value1")) __builtin_trap();
  (void)varu::dev::read_server_config(text);
  (void)varu::dev::decode_run_file(text);
  return 0;
}
