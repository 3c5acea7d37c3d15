#include "game/logs/log_pump.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "core/security/text_rules.h"
#include "core/util/blank.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::game::logs {
namespace {

constexpr std::string_view kCrashMarker = "#@!@# Game crashed! Crash report saved to: #@!@# ";

constexpr std::string_view kWindowSign = "Created window using SDL video driver";
constexpr std::string_view kSoundSign = "Sound engine started";

constexpr std::string_view kSessionMarker = "Session ID is token:";

constexpr unsigned kSecretBit = 1, kSessionBit = 2, kWindowBit = 4, kSoundBit = 8, kCrashBit = 16, kOddBit = 32;
// A line with an entity reference: what is read from it may hold a pattern
// that its bytes don't.
constexpr unsigned kAmpBit = 64;
// Which of the first 24 secrets: a bit of each beside `kSecretBit`.
constexpr unsigned kFirstSecretBit = 256;
constexpr std::size_t kSecretBits = 24;

// Every start of `what` in `text`, with its bit.
void find_every(std::string_view text, std::string_view what, unsigned bit,
                std::vector<std::pair<std::size_t, unsigned>>& out) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    const void* found = ::memmem(p, static_cast<std::size_t>(end - p), what.data(), what.size());
    if (!found) break;
    const auto* at = static_cast<const char*>(found);
    out.emplace_back(static_cast<std::size_t>(at - text.data()), bit);
    p = at + 1;
  }
}

}  // namespace

void LogPump::scan(std::string_view text) {
  ends_.clear();
  hits_.clear();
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
  // Sixteen bytes at a time: line feeds, and bytes that aren't plain ASCII
  // (high bit or escape).
  const __m128i lf = _mm_set1_epi8('\n'), esc = _mm_set1_epi8('\x1b');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto nl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    auto odd = static_cast<unsigned>(_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, esc)));
    for (; odd; odd &= odd - 1) {
      const auto b = static_cast<unsigned>(std::countr_zero(odd));
      const unsigned before = nl & ((1u << b) - 1);
      mark_odd(i + b, before ? i + static_cast<std::size_t>(std::bit_width(before)) : line_start);
    }
    if (nl) line_start = i + static_cast<std::size_t>(std::bit_width(nl));
    for (; nl; nl &= nl - 1) ends_.push_back(i + static_cast<std::size_t>(std::countr_zero(nl)));
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '\n') {
      ends_.push_back(i);
      line_start = i + 1;
    } else if (c >= 0x80 || c == 0x1b) {
      mark_odd(i, line_start);
    }
  }
  // The patterns: the secrets, the markers and the signs still looked for.
  std::vector<std::pair<std::string, unsigned>> wanted;
  token_overlaps_.assign(secrets.size(), false);
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const std::string& secret = secrets[i];
    if (secret.empty()) continue;
    wanted.emplace_back(secret, kSecretBit | (i < kSecretBits ? kFirstSecretBit << i : 0));
    // What hiding writes can make a secret only if the secret holds a
    // token's first or last byte, or lies within one.
    token_overlaps_[i] = secret.find_first_of("<>") != std::string::npos ||
                         std::string_view("token").find(secret) != std::string_view::npos;
  }
  wanted.emplace_back(kSessionMarker, kSessionBit);
  wanted.emplace_back(kCrashMarker, kCrashBit);
  if (!signs.window_at) wanted.emplace_back(kWindowSign, kWindowBit);
  if (!signs.sound_at) wanted.emplace_back(kSoundSign, kSoundBit);
  search_.set(std::move(wanted));
  search_.find(text, hits_);
  std::sort(hits_.begin(), hits_.end());
}

void LogPump::PatternSearch::set(std::vector<std::pair<std::string, unsigned>> wanted) {
  if (!shift.empty() && wanted == patterns) return;
  patterns = std::move(wanted);
  shortest = 256;  // a shift has to fit in a byte
  for (const auto& [text, bit] : patterns)
    if (text.size() >= kGram) shortest = std::min(shortest, text.size());
  shift.assign(std::size_t{1} << kSlotBits, static_cast<std::uint8_t>(shortest - kGram + 1));
  for (const auto& [text, bit] : patterns) {
    if (text.size() < kGram) continue;
    // Four bytes ending at j of the first `shortest` bytes let the window's
    // end move on by what is left after them.
    for (std::size_t j = kGram - 1; j < shortest; ++j) {
      std::uint8_t& to = shift[gram_index(text.data() + j + 1 - kGram)];
      to = std::min(to, static_cast<std::uint8_t>(shortest - 1 - j));
    }
  }
}

void LogPump::PatternSearch::find(std::string_view text, std::vector<std::pair<std::size_t, unsigned>>& out) const {
  bool any = false;
  for (const auto& [what, bit] : patterns) {
    if (what.size() < kGram) find_every(text, what, bit, out);
    any = any || what.size() >= kGram;
  }
  if (!any) return;
  // A window of `shortest` bytes slides on by the shift of the four bytes
  // at its end; where no pattern's first bytes can end there, that skips
  // most of the window. A shift of 0 is a place where a pattern may start.
  const char* t = text.data();
  const std::size_t n = text.size();
  const std::uint8_t* shifts = shift.data();
  auto step = [&](std::size_t& end) __attribute__((always_inline)) {
    if (const std::uint8_t by = shifts[gram_index(t + end + 1 - kGram)]) {
      end += by;
      return;
    }
    const std::size_t start = end + 1 - shortest;
    for (const auto& [what, bit] : patterns)
      if (what.size() >= kGram && what[shortest - 1] == t[end] && what[shortest - 2] == t[end - 1] &&
          what.size() <= n - start && std::memcmp(t + start, what.data(), what.size()) == 0)
        out.emplace_back(start, bit);
    ++end;
  };
  // Two windows slide at once, one over the places before the middle where
  // a pattern may start and one over those from it on: each step waits on
  // its loads, and the other window's step runs meanwhile.
  const std::size_t mid = n / 2;
  const std::size_t first_stop = std::min(n, mid + shortest - 1);
  std::size_t first = shortest - 1, second = mid + shortest - 1;
  while (first < first_stop && second < n) {
    step(first);
    step(second);
  }
  while (first < first_stop) step(first);
  while (second < n) step(second);
}

unsigned LogPump::patterns_in(std::string_view text) {
  text_hits_.clear();
  search_.find(text, text_hits_);
  unsigned bits = 0;
  for (const auto& [at, bit] : text_hits_) bits |= bit;
  return bits;
}

void ReadySigns::observe(std::string_view text, Instant t) {
  // A sign seen once isn't looked for again.
  observe_known(text, t, !window_at && text.contains(kWindowSign), !sound_at && text.contains(kSoundSign));
}

void ReadySigns::observe_known(std::string_view text, Instant t, bool window_sign, bool sound_sign) {
  // Every line comes here: the first byte rules out most texts at once.
  const char first = text.empty() ? '\0' : text.front();
  if (!window_at && (window_sign || (first == 'B' && text.starts_with("Backend library:")) ||
                     (first == 'L' && text.starts_with("LWJGL Version:"))))
    window_at = t;
  if (!sound_at && sound_sign) sound_at = t;
  if (first == 'C' && text.starts_with("Created: ") && text.contains("-atlas")) atlas_at = t;
  if (first == 'C' && text.starts_with("Connecting to ")) up = true;
  if (wait_boost_title && !skip_title_signs && text.contains("[varu-boost] title screen")) up = true;
  if (wait_boost_title && text.contains("[varu-boost] no title screen line")) wait_boost_title = false;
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

namespace {

// Every occurrence of `secret` in `text` replaced by "<token>"; whether there
// was one.
bool hide_secret(std::string& text, const std::string& secret) {
  constexpr std::string_view kToken = "<token>";
  std::size_t hit = secret.empty() ? std::string::npos : text.find(secret);
  if (hit == std::string::npos) return false;
  if (secret.size() < kToken.size()) {
    std::string out;
    std::size_t pos = 0;
    for (; hit != std::string::npos; pos = hit + secret.size(), hit = text.find(secret, pos))
      out.append(text, pos, hit - pos).append(kToken);
    out.append(text, pos, std::string::npos);
    text = std::move(out);
    return true;
  }
  // The token is no longer than the secret: the text shrinks in place;
  // what is still to be searched lies past where it is written.
  char* d = text.data();
  std::size_t write = hit, read = hit;
  for (; hit != std::string::npos; hit = text.find(secret, read)) {
    std::memmove(d + write, d + read, hit - read);
    write += hit - read;
    std::memcpy(d + write, kToken.data(), kToken.size());
    write += kToken.size();
    read = hit + secret.size();
  }
  std::memmove(d + write, d + read, text.size() - read);
  text.resize(write + (text.size() - read));
  return true;
}

}  // namespace

std::string hide_secret_values(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) hide_secret(text, secret);
  return text;
}

void LogPump::hide_held_secrets(std::string& text, unsigned held) {
  // As `hide_secret_values`, each secret in turn; one the text's lines
  // didn't hold is in the text only if hiding an earlier one wrote it.
  bool hidden = false;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    if (i < kSecretBits && !(held & (kFirstSecretBit << i)) && (!hidden || !token_overlaps_[i])) continue;
    hidden = hide_secret(text, secrets[i]) || hidden;
  }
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
  // A batch opened for this read is given room for the lines still to come.
  room_.line_bytes = whole.size() / ends_.size() + 1;
  room_.lines = ends_.size();
  for (const std::size_t end : ends_) {
    const std::string_view line = whole.substr(start, end - start);
    start = end + 1;
    unsigned bits = 0;
    for (; next_hit < hits_.size() && hits_[next_hit].first < end; ++next_hit) bits |= hits_[next_hit].second;
    if (pump_plain(line, bits, at)) {
      --room_.lines;
      continue;
    }
    // Everything else (events, lines within one, text that isn't ASCII or
    // holds escapes) goes through the general reader.
    items_.clear();
    std::string_view text = line;
    if ((bits & kOddBit) && !core::utf8_valid(line)) text = lossy = core::utf8_lossy(line);
    // What an event's lines held, gathered until the event ends.
    const unsigned held = bits | (line.find('&') != std::string_view::npos ? kAmpBit : 0) | (pending ? pending_held_ : 0);
    parse_xml_event(pending, text, items_);
    pending_held_ = pending ? held : 0;
    pump_items(items_, at, held);
    --room_.lines;
  }
  room_.lines = 0;
  // The scan found every line feed: no line of the read is left out.
  VARU_DCHECK(start == whole.size());
  buffer.erase(0, last + 1);
}

bool LogPump::pump_plain(std::string_view line, unsigned hits, const Stamp& at) {
  if (pending) return false;
  // What the general reader reads as a plain line: not an event's start,
  // with one carriage return at its end dropped.
  std::size_t lead = 0;
  while (lead < line.size() && (line[lead] == ' ' || (line[lead] >= '\t' && line[lead] <= '\r'))) ++lead;
  if (lead < line.size() && line[lead] == '<') {
    const std::string_view t = line.substr(lead);
    if (t.starts_with("<log4j:Event ") || t.starts_with("<Event ")) return false;
  }
  if (hits & kOddBit) return false;
  std::string_view text = line;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (core::is_unicode_blank(text)) return true;
  if (hits & kCrashBit) {
    if (auto crash = text.find(kCrashMarker); crash != std::string_view::npos) {
      std::string_view path = core::security::trim_unicode(text.substr(crash + kCrashMarker.size()));
      if (!path.empty()) crash_report_path = std::string(path);
    }
  }
  const LogLineView row = plain_text_view(text, at.unix_ms);
  // The row's text is a part of the line: a pattern the line doesn't hold
  // can't be in it.
  const bool redact = (hits & kSessionBit) && row.text.contains(kSessionMarker);
  if (redact) scratch_ = redact_session_id(row.text);
  const std::string_view shown = redact ? std::string_view(scratch_) : row.text;
  // The signs are in the message, after any "[time] [thread/LEVEL]: " prefix;
  // one seen before this read isn't looked for again, and doesn't count.
  signs.observe_known(shown, at.instant, (hits & kWindowBit) && shown.contains(kWindowSign),
                      (hits & kSoundBit) && shown.contains(kSoundSign));
  if (!redact && !(hits & kSecretBit)) {
    // Most lines: the row points into the batch's copy of its line.
    open_batch().push_within(text, row);
    return true;
  }
  if (!redact) scratch_.assign(row.text);
  push_hidden(scratch_, row.thread, row.time_ms, row.level, (hits & kSecretBit) ? (redact ? kAnyHeld : hits) : 0);
  return true;
}

void LogPump::push_hidden(std::string& text, std::optional<std::string_view> thread, std::uint64_t time_ms,
                          LogLevel level, unsigned hide) {
  if (hide == kAnyHeld)
    text = hide_secret_values(std::move(text), secrets);
  else if (hide)
    hide_held_secrets(text, hide);
  open_batch().push_back({text, thread, time_ms, level});
}

LogBatch& LogPump::open_batch() {
  if (batches_.empty() || batches_.back().size() >= kLinesPerEvent) {
    // Room for the lines the read still holds, up to a full batch; other
    // batches grow as they need, so that a batch of a few rows, as a tick
    // of a quiet game gives, stays small in the tail.
    const std::size_t rows = std::clamp<std::size_t>(room_.lines, 1, kLinesPerEvent);
    batches_.emplace_back().reserve(rows, room_.lines ? rows * (room_.line_bytes + 16) : 0);
    // The tail: the new batch, and those before it that the last rows still
    // reach into.
    tail_.push_back(batches_.back().hold());
    std::size_t after_front = 0;
    for (std::size_t i = 1; i < tail_.size(); ++i) after_front += tail_[i].size();
    while (tail_.size() > 1 && after_front >= kTailLines) {
      tail_.pop_front();
      after_front -= tail_.front().size();
    }
  }
  return batches_.back();
}

void LogPump::pump_finish() {
  pump_bytes();
  std::vector<LogItem> items;
  if (!buffer.empty()) {
    parse_xml_event(pending, core::utf8_lossy(buffer), items);
    buffer.clear();
  }
  if (pending) release_pending(pending, items);
  pending_held_ = 0;
  pump_items(items, Stamp{core::now_unix_ms(), std::chrono::steady_clock::now()}, kAnyHeld);
}

void LogPump::pump_items(const std::vector<LogItem>& items) {
  std::vector<LogItem> copy = items;
  pump_items(copy, Stamp{core::now_unix_ms(), std::chrono::steady_clock::now()}, kAnyHeld);
}

std::vector<std::string> LogPump::tail_lines() const {
  std::size_t rows = 0;
  for (const LogBatch::Hold& batch : tail_) rows += batch.size();
  std::size_t skip = rows > kTailLines ? rows - kTailLines : 0;
  std::vector<std::string> out;
  out.reserve(rows - skip);
  for (const LogBatch::Hold& batch : tail_) {
    for (std::size_t i = std::min(skip, batch.size()); i < batch.size(); ++i) out.emplace_back(batch.text(i));
    skip -= std::min(skip, batch.size());
  }
  return out;
}

void LogPump::pump_items(std::vector<LogItem>& items, const Stamp& at, unsigned held) {
  const std::uint64_t now = at.unix_ms;
  const auto instant = at.instant;
  // An event's texts are parts of its lines as read, unless an entity was
  // decoded or bytes made lossy: then a pattern its lines didn't hold isn't
  // in them.
  const bool as_read = !(held & (kAmpBit | kOddBit));
  const bool hide = !as_read || (held & kSecretBit);
  for (LogItem& item : items) {
    std::vector<LogLine> rows;
    if (auto* event = std::get_if<LogEvent>(&item)) {
      const std::string& message = event->message;
      if (!event->throwable && message.find('\n') == std::string::npos) {
        // One row, the message's own text: as format_line gives it, without
        // its copies. A message not as read (an entity decoded, bytes made
        // lossy) is searched for the read's patterns itself, in one pass,
        // while they are this read's (not after the game's end).
        const bool searched = !as_read && held != kAnyHeld;
        const unsigned bits = searched ? patterns_in(message) : held;
        if (as_read || searched)
          signs.observe_known(message, instant, (bits & kWindowBit) && message.contains(kWindowSign),
                              (bits & kSoundBit) && message.contains(kSoundSign));
        else
          signs.observe(message, instant);
        std::string text = std::move(event->message);
        while (!text.empty() && text.back() == '\r') text.pop_back();
        bool redacted = false;
        const bool session = searched || as_read ? (bits & kSessionBit) != 0 : true;
        if (session && text.contains(kSessionMarker)) {
          text = redact_session_id(text);
          redacted = true;
        }
        // The secrets the text holds, as far as known (what the redaction
        // wrote wasn't searched).
        unsigned hide_row = kAnyHeld;
        if (searched)
          hide_row = redacted ? kAnyHeld : (bits & kSecretBit) ? bits : 0;
        else if (as_read)
          hide_row = (bits & kSecretBit) ? (redacted ? kAnyHeld : bits) : 0;
        push_hidden(text, event->thread, event->timestamp ? event->timestamp : now, event->level, hide_row);
        continue;
      }
      if (as_read)
        signs.observe_known(message, instant, (held & kWindowBit) && message.contains(kWindowSign),
                            (held & kSoundBit) && message.contains(kSoundSign));
      else
        signs.observe(message, instant);
      rows = format_line(item, now);
    } else {
      const std::string& text = std::get<PlainLine>(item).text;
      if (core::is_unicode_blank(text)) continue;
      if (auto at = text.find(kCrashMarker); at != std::string::npos) {
        std::string_view path = core::security::trim_unicode(std::string_view(text).substr(at + kCrashMarker.size()));
        if (!path.empty()) crash_report_path = std::string(path);
      }
      // The signs are in the message, after any "[time] [thread/LEVEL]: " prefix.
      rows = format_line(item, now);
      for (const LogLine& row : rows) signs.observe(row.text, instant);
    }
    for (LogLine& line : rows) push_hidden(line.text, line.thread, line.time_ms, line.level, hide ? kAnyHeld : 0);
  }
}

std::vector<LogBatch> LogPump::take_batches() { return std::exchange(batches_, {}); }

}  // namespace varu::game::logs
