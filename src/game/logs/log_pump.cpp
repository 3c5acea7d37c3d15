#include "game/logs/log_pump.h"

#include "core/security/text_rules.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::game::logs {
namespace {

constexpr std::string_view kCrashMarker = "#@!@# Game crashed! Crash report saved to: #@!@# ";

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

}  // namespace

void ReadySigns::observe(std::string_view text, Instant t) {
  if (!window_at && (contains(text, "Created window using SDL video driver") || text.starts_with("Backend library:") ||
                     text.starts_with("LWJGL Version:")))
    window_at = t;
  if (!sound_at && contains(text, "Sound engine started")) sound_at = t;
  if (text.starts_with("Created: ") && contains(text, "-atlas")) atlas_at = t;
  if (text.starts_with("Connecting to ")) up = true;
  if (wait_boost_title && !skip_title_signs && contains(text, "[varu-boost] title screen")) up = true;
  if (contains(text, "[varu-boost] no title screen line")) wait_boost_title = false;
}

ReadyState ReadySigns::poll(Instant now) {
  using std::chrono::seconds;
  auto whole_secs = [&](Instant since) { return std::chrono::duration_cast<seconds>(now - since).count(); };
  if (up) return ReadyState::Ready;
  if (sound_at && !skip_title_signs) {
    Instant last = atlas_at && *atlas_at > *sound_at ? *atlas_at : *sound_at;
    if (whole_secs(last) >= (wait_boost_title ? 5 : 1)) up = true;
  }
  if (window_at && whole_secs(*window_at) >= 120) up = true;
  if (up) return ReadyState::Ready;
  return window_at ? ReadyState::WindowSeen : ReadyState::NotYet;
}

std::string hide_secret_values(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty() || text.find(secret) == std::string::npos) continue;
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(secret, pos)) != std::string::npos; pos = hit + secret.size())
      out.append(text, pos, hit - pos).append("<token>");
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

void LogPump::pump_bytes() {
  std::vector<LogItem> items;
  std::size_t start = 0;
  for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
    parse_xml_event(pending, core::utf8_lossy(std::string_view(buffer).substr(start, end - start)), items);
  buffer.erase(0, start);
  pump_items(items);
}

void LogPump::pump_finish() {
  pump_bytes();
  std::vector<LogItem> items;
  if (!buffer.empty()) {
    parse_xml_event(pending, core::utf8_lossy(buffer), items);
    buffer.clear();
  }
  if (pending) release_pending(pending, items);
  pump_items(items);
}

void LogPump::pump_items(const std::vector<LogItem>& items) {
  const std::uint64_t now = core::now_unix_ms();
  const auto instant = std::chrono::steady_clock::now();
  for (const LogItem& item : items) {
    std::vector<LogLine> rows;
    if (const auto* event = std::get_if<LogEvent>(&item)) {
      signs.observe(event->message, instant);
      rows = format_line(item, now);
    } else {
      const std::string& text = std::get<PlainLine>(item).text;
      if (core::security::trim_unicode(text).empty()) continue;
      if (auto at = text.find(kCrashMarker); at != std::string::npos) {
        std::string_view path = core::security::trim_unicode(std::string_view(text).substr(at + kCrashMarker.size()));
        if (!path.empty()) crash_report_path = std::string(path);
      }
      // The signs are in the message, after any "[time] [thread/LEVEL]: " prefix.
      rows = format_line(item, now);
      for (const LogLine& row : rows) signs.observe(row.text, instant);
    }
    for (LogLine& line : rows) {
      line.text = hide_secret_values(std::move(line.text), secrets);
      if (tail.size() == kTailLines) tail.pop_front();
      tail.push_back(line.text);
      lines.push_back(std::move(line));
    }
  }
}

std::vector<std::vector<LogLine>> LogPump::take_batches() {
  std::vector<std::vector<LogLine>> out;
  for (std::size_t i = 0; i < lines.size(); i += kLinesPerEvent) {
    std::size_t end = std::min(lines.size(), i + kLinesPerEvent);
    out.emplace_back(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  lines.clear();
  return out;
}

}  // namespace varu::game::logs
