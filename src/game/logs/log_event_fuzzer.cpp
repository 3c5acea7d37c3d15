// Fuzz target: the reader of the game's console output, line by line (log4j
// XML events between plain lines), as the log pump feeds it, then the
// formatting of what it made.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "game/logs/log_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace logs = varu::game::logs;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<logs::LogEvent> pending;
  std::vector<logs::LogItem> items;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    logs::parse_xml_event(pending, text.substr(0, nl), items);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  logs::release_pending(pending, items);
  for (const auto& item : items) {
    for (const auto& line : logs::format_line(item, 1'700'000'000'000)) {
      (void)logs::redact_session_id(line.text);
      (void)logs::strip_line_prefix(line.text);
    }
  }
  (void)logs::decode_entities(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
