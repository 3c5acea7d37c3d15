#include "game/logs/log_pump.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/check.h"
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

constexpr unsigned kSecretBit = 1, kSessionBit = 2, kWindowBit = 4, kSoundBit = 8, kCrashBit = 16, kOddBit = 32;

// Every start of `what` in `text` from `from` on, with its bit.
void find_every(std::string_view text, std::size_t from, std::string_view what, unsigned bit,
                std::vector<std::pair<std::size_t, unsigned>>& out) {
  const char* p = text.data() + from;
  const char* end = text.data() + text.size();
  while (p < end) {
    const void* found = ::memmem(p, static_cast<std::size_t>(end - p), what.data(), what.size());
    if (!found) break;
    const auto* at = static_cast<const char*>(found);
    out.emplace_back(static_cast<std::size_t>(at - text.data()), bit);
    p = at + 1;
  }
}

// How often a byte is met in console text, roughly: higher is more common.
// A pattern is looked for by its two rarest bytes.
int byte_commonness(unsigned char c) {
  constexpr std::string_view kLetters = "etaoinshrdlcumwfgypbvkjxqz";
  if (c == ' ') return 100;
  if (c >= 'a' && c <= 'z') return 76 - static_cast<int>(kLetters.find(static_cast<char>(c)));
  if (c >= '0' && c <= '9') return 60;
  if (c >= 'A' && c <= 'Z') return 43 - static_cast<int>(kLetters.find(static_cast<char>(c - 'A' + 'a'))) / 2;
  if (std::string_view("[]:/.,-_()=<>\"'").find(static_cast<char>(c)) != std::string_view::npos) return 55;
  return 10;
}

LogPump::Pattern make_pattern(std::string_view text, unsigned bit) {
  VARU_DCHECK(!text.empty());
  LogPump::Pattern out{text, bit, 0, 0};
  auto rank = [&](std::size_t i) { return byte_commonness(static_cast<unsigned char>(text[i])); };
  std::size_t first = 0;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (rank(i) < rank(first)) first = i;
  std::size_t second = first == 0 ? text.size() - 1 : 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != first && rank(i) < rank(second)) second = i;
  out.near = std::min(first, second);
  out.far = std::max(first, second);
  return out;
}

}  // namespace

void LogPump::scan(std::string_view text) {
  ends_.clear();
  hits_.clear();
  patterns_.clear();
  for (const auto& secret : secrets)
    if (!secret.empty()) patterns_.push_back(make_pattern(secret, kSecretBit));
  patterns_.push_back(make_pattern(kSessionMarker, kSessionBit));
  patterns_.push_back(make_pattern(kCrashMarker, kCrashBit));
  // The signs still looked for.
  if (!signs.window_at) patterns_.push_back(make_pattern(kWindowSign, kWindowBit));
  if (!signs.sound_at) patterns_.push_back(make_pattern(kSoundSign, kSoundBit));

  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t line_start = 0;       // of the line the scan is in
  std::size_t odd_line = SIZE_MAX;  // start of the last line marked odd
  auto mark_odd = [&](std::size_t pos, std::size_t start) {
    if (odd_line != start) hits_.emplace_back(pos, kOddBit);
    odd_line = start;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: line feeds, bytes that aren't plain ASCII
  // (high bit or escape), and for each pattern the places where both its
  // rarest bytes match, then compared whole. Patterns starting after the
  // blocks are looked for byte-wise below.
  struct Probe {
    __m128i near_byte, far_byte;
    std::size_t near, far;
    const Pattern* pattern;
  };
  std::array<Probe, 16> probes;
  std::size_t count = 0, reach = 0;
  for (const Pattern& pattern : patterns_) {
    if (count == probes.size()) break;
    probes[count++] = {_mm_set1_epi8(pattern.text[pattern.near]), _mm_set1_epi8(pattern.text[pattern.far]),
                       pattern.near, pattern.far, &pattern};
    reach = std::max(reach, pattern.far);
  }
  const std::size_t fast_patterns = count;
  const __m128i lf = _mm_set1_epi8('\n'), esc = _mm_set1_epi8('\x1b');
  for (; i + 16 + reach <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto nl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    auto odd = static_cast<unsigned>(_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, esc)));
    for (std::size_t k = 0; k < fast_patterns; ++k) {
      const Probe& probe = probes[k];
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + probe.near));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + probe.far));
      auto m = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, probe.near_byte), _mm_cmpeq_epi8(b, probe.far_byte))));
      for (; m; m &= m - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(m));
        const std::string_view what = probe.pattern->text;
        if (at + what.size() <= n && std::memcmp(p + at, what.data(), what.size()) == 0)
          hits_.emplace_back(at, probe.pattern->bit);
      }
    }
    for (; odd; odd &= odd - 1) {
      const auto b = static_cast<unsigned>(std::countr_zero(odd));
      const unsigned before = nl & ((1u << b) - 1);
      mark_odd(i + b, before ? i + static_cast<std::size_t>(std::bit_width(before)) : line_start);
    }
    if (nl) line_start = i + static_cast<std::size_t>(std::bit_width(nl));
    for (; nl; nl &= nl - 1) ends_.push_back(i + static_cast<std::size_t>(std::countr_zero(nl)));
  }
#else
  const std::size_t fast_patterns = 0;
#endif
  const std::size_t searched = i;
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '\n') {
      ends_.push_back(i);
      line_start = i + 1;
    } else if (c >= 0x80 || c == 0x1b) {
      mark_odd(i, line_start);
    }
  }
  for (std::size_t k = 0; k < patterns_.size(); ++k)
    find_every(text, k < fast_patterns ? searched : 0, patterns_[k].text, patterns_[k].bit, hits_);
  std::sort(hits_.begin(), hits_.end());
}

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
  scan(whole);
  const Stamp at{core::now_unix_ms(), std::chrono::steady_clock::now()};
  std::size_t next_hit = 0;
  std::string lossy;
  std::size_t start = 0;
  for (const std::size_t end : ends_) {
    const std::string_view line = whole.substr(start, end - start);
    start = end + 1;
    unsigned bits = 0;
    for (; next_hit < hits_.size() && hits_[next_hit].first < end; ++next_hit) bits |= hits_[next_hit].second;
    if (pump_plain(line, bits, at)) continue;
    // Everything else (events, lines within one, text that isn't ASCII or
    // holds escapes) goes through the general reader.
    items_.clear();
    std::string_view text = line;
    if ((bits & kOddBit) && !core::utf8_valid(line)) text = lossy = core::utf8_lossy(line);
    parse_xml_event(pending, text, items_);
    pump_items(items_, at);
  }
  // The scan found every line feed: no line of the read is left out.
  VARU_DCHECK(start == whole.size());
  buffer.erase(0, last + 1);
}

bool LogPump::pump_plain(std::string_view line, unsigned hits, const Stamp& at) {
  if (pending) return false;
  // What the general reader reads as a plain line: not an event's start,
  // with one carriage return at its end dropped.
  const std::size_t lead = line.find_first_not_of(base::kAsciiSpace);
  if (lead != std::string_view::npos && line[lead] == '<') {
    const std::string_view t = line.substr(lead);
    if (t.starts_with("<log4j:Event ") || t.starts_with("<Event ")) return false;
  }
  if (hits & kOddBit) return false;
  std::string_view text = line;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (core::security::trim_unicode(text).empty()) return true;
  if (hits & kCrashBit) {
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
  out.reserve((lines.size() + kLinesPerEvent - 1) / kLinesPerEvent);
  for (std::size_t i = 0; i < lines.size(); i += kLinesPerEvent) {
    std::size_t end = std::min(lines.size(), i + kLinesPerEvent);
    out.emplace_back(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  lines.clear();
  return out;
}

}  // namespace varu::game::logs
