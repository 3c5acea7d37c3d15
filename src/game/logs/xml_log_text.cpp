/*
 * Feeds the input line by line to parse_xml_event, which carries an open event in `pending`, then
 * writes the collected items out in input order.
 */
#include "game/logs/xml_log_text.h"

#include <fmt/format.h>

#include "core/util/time.h"
#include "game/logs/log_event.h"

namespace varu::game::logs {

std::string xml_log_to_text(std::string_view text) {
  std::optional<LogEvent> pending;
  std::vector<LogItem> items;
  std::string_view rest = text;
  for (;;) {
    auto nl = rest.find('\n');
    parse_xml_event(pending, rest.substr(0, nl), items);
    // With no line feed left, the piece just parsed was the whole rest. The break must precede
    // remove_prefix: npos + 1 wraps to 0 and the loop would never end.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  release_pending(pending, items);

  std::string out;
  out.reserve(text.size() / 2);
  const std::uint64_t now = core::now_unix_ms();
  for (const LogItem& item : items) {
    if (const auto* plain = std::get_if<PlainLine>(&item)) {
      if (plain->text.empty()) continue;
      out += plain->text;
      out += '\n';
      continue;
    }
    for (const LogLine& row : format_line(item, now)) {
      // Milliseconds are dropped: 3661000 gives 3661 seconds, written as [01:01:01].
      const std::uint64_t secs = row.time_ms / 1000;
      fmt::format_to(std::back_inserter(out), "[{:02}:{:02}:{:02}] [{}/{}]: {}\n", (secs / 3600) % 24, (secs / 60) % 60,
                     secs % 60, row.thread ? *row.thread : std::string("?"), level_label(row.level), row.text);
    }
  }
  return out;
}

}  // namespace varu::game::logs
