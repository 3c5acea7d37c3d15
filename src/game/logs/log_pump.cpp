#include "game/logs/log_pump.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "core/security/text_rules.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::game::logs {
namespace {

constexpr std::string_view kCrashMarker = "#@!@# Game crashed! Crash report saved to: #@!@# ";

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

constexpr std::string_view kWindowSign = "Created window using SDL video driver";
constexpr std::string_view kSoundSign = "Sound engine started";

constexpr std::string_view kSessionMarker = "Session ID is token:";

// No byte of `s` has its high bit set.
bool ascii_only(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t any = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    any |= w;
  }
  for (; n; ++p, --n) any |= static_cast<unsigned char>(*p);
  return (any & 0x8080808080808080ull) == 0;
}

// Keeps `text` as the newest of the last `kTailLines` texts, reusing the
// oldest one's storage once the tail is full.
void push_tail(std::deque<std::string>& tail, std::string_view text) {
  if (tail.size() < kTailLines) {
    tail.emplace_back(text);
    return;
  }
  std::string reused = std::move(tail.front());
  tail.pop_front();
  reused.assign(text);
  tail.push_back(std::move(reused));
}

// The start of every occurrence of each pattern in `text`, sorted, with the
// pattern's bit: found once over a whole read rather than line by line.
constexpr unsigned kSecretBit = 1, kSessionBit = 2, kWindowBit = 4, kSoundBit = 8;

void find_hits(std::string_view text, const std::vector<std::string>& secrets, const ReadySigns& signs,
               std::vector<std::pair<std::size_t, unsigned>>& out) {
  out.clear();
  auto every = [&](std::string_view what, unsigned bit) {
    if (what.empty()) return;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
      const void* found = ::memmem(p, static_cast<std::size_t>(end - p), what.data(), what.size());
      if (!found) break;
      const auto* at = static_cast<const char*>(found);
      out.emplace_back(static_cast<std::size_t>(at - text.data()), bit);
      p = at + 1;
    }
  };
  for (const auto& secret : secrets) every(secret, kSecretBit);
  every(kSessionMarker, kSessionBit);
  // The signs still looked for.
  if (!signs.window_at) every(kWindowSign, kWindowBit);
  if (!signs.sound_at) every(kSoundSign, kSoundBit);
  std::sort(out.begin(), out.end());
}

}  // namespace

void ReadySigns::observe(std::string_view text, Instant t) {
  observe_known(text, t, contains(text, kWindowSign), contains(text, kSoundSign));
}

void ReadySigns::observe_known(std::string_view text, Instant t, bool window_sign, bool sound_sign) {
  if (!window_at && (window_sign || text.starts_with("Backend library:") || text.starts_with("LWJGL Version:")))
    window_at = t;
  if (!sound_at && sound_sign) sound_at = t;
  if (text.starts_with("Created: ") && contains(text, "-atlas")) atlas_at = t;
  if (text.starts_with("Connecting to ")) up = true;
  if (wait_boost_title && !skip_title_signs && contains(text, "[varu-boost] title screen")) up = true;
  if (wait_boost_title && contains(text, "[varu-boost] no title screen line")) wait_boost_title = false;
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
  const std::string_view all(buffer);
  const std::size_t last = all.rfind('\n');
  if (last == std::string_view::npos) return;
  const std::string_view whole = all.substr(0, last + 1);
  find_hits(whole, secrets, signs, hits_);
  const Stamp at{core::now_unix_ms(), std::chrono::steady_clock::now()};
  std::size_t next_hit = 0;
  std::string lossy;
  for (std::size_t start = 0, end; start < whole.size(); start = end + 1) {
    end = whole.find('\n', start);
    const std::string_view line = whole.substr(start, end - start);
    unsigned bits = 0;
    for (; next_hit < hits_.size() && hits_[next_hit].first < end; ++next_hit) bits |= hits_[next_hit].second;
    if (pump_plain(line, bits, at)) continue;
    // Everything else (events, lines within one, text that isn't ASCII or
    // holds escapes) goes through the general reader.
    items_.clear();
    std::string_view text = line;
    if (!ascii_only(line) && !core::utf8_valid(line)) text = lossy = core::utf8_lossy(line);
    parse_xml_event(pending, text, items_);
    pump_items(items_, at);
  }
  buffer.erase(0, last + 1);
}

bool LogPump::pump_plain(std::string_view line, unsigned hits, const Stamp& at) {
  if (pending) return false;
  // What the general reader reads as a plain line: not an event's start,
  // with one carriage return at its end dropped.
  const std::size_t lead = line.find_first_not_of(" \t\n\r\f\v");
  if (lead != std::string_view::npos && line[lead] == '<') {
    const std::string_view t = line.substr(lead);
    if (t.starts_with("<log4j:Event ") || t.starts_with("<Event ")) return false;
  }
  if (!ascii_only(line) || line.find('\x1b') != std::string_view::npos) return false;
  std::string_view text = line;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (core::security::trim_unicode(text).empty()) return true;
  if (text.find('#') != std::string_view::npos) {
    if (auto crash = text.find(kCrashMarker); crash != std::string_view::npos) {
      std::string_view path = core::security::trim_unicode(text.substr(crash + kCrashMarker.size()));
      if (!path.empty()) crash_report_path = std::string(path);
    }
  }
  LogLine row = plain_text_row(text, at.unix_ms);
  // The row's text is a part of the line: a pattern the line doesn't hold
  // can't be in it.
  if ((hits & kSessionBit) && row.text.find(kSessionMarker) != std::string::npos)
    row.text = redact_session_id(row.text);
  // The signs are in the message, after any "[time] [thread/LEVEL]: " prefix;
  // one seen before this read isn't looked for again, and doesn't count.
  signs.observe_known(row.text, at.instant, (hits & kWindowBit) && contains(row.text, kWindowSign),
                      (hits & kSoundBit) && contains(row.text, kSoundSign));
  if (hits & kSecretBit) row.text = hide_secret_values(std::move(row.text), secrets);
  push_tail(tail, row.text);
  lines.push_back(std::move(row));
  return true;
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
  pump_items(items, Stamp{core::now_unix_ms(), std::chrono::steady_clock::now()});
}

void LogPump::pump_items(const std::vector<LogItem>& items, const Stamp& at) {
  const std::uint64_t now = at.unix_ms;
  const auto instant = at.instant;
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
      push_tail(tail, line.text);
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
