// Following a running game's console: the bytes the game wrote are cut into
// lines, read as plain lines or log4j XML events, formatted into console
// lines with the launch's secrets replaced by "<token>" and the session id
// by "<redacted>", kept as a tail of the last 300 texts for crash analysis,
// and queued for the front end in batches of at most 200 lines. The signs
// that the game has come up are watched on the way.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/logs/log_batch.h"
#include "game/logs/log_event.h"

namespace varu::game::logs {

enum class ReadyState : std::uint8_t { NotYet, WindowSeen, Ready };

// The console signs that the game is up.
struct ReadySigns {
  using Instant = std::chrono::steady_clock::time_point;
  std::optional<Instant> window_at;
  std::optional<Instant> sound_at;
  std::optional<Instant> atlas_at;
  bool skip_title_signs = false;
  bool wait_boost_title = false;
  bool up = false;

  void observe(std::string_view text, Instant t);
  // The same, with whether the text holds the window and the sound signs
  // already known.
  void observe_known(std::string_view text, Instant t, bool window_sign, bool sound_sign);
  ReadyState poll(Instant now);
};

inline constexpr std::size_t kTailLines = 300;
inline constexpr std::size_t kLinesPerEvent = 200;

struct LogPump {
  LogPump() = default;
  // Not copied: the tail holds on to the pump's own batches.
  LogPump(const LogPump&) = delete;
  LogPump& operator=(const LogPump&) = delete;
  LogPump(LogPump&&) = default;
  LogPump& operator=(LogPump&&) = default;
  ~LogPump() = default;

  std::string buffer;  // bytes read but not yet ended by a line feed
  std::optional<LogEvent> pending;
  std::vector<std::string> secrets;
  std::optional<std::string> crash_report_path;
  ReadySigns signs;

  // Every whole line at the front of `buffer`, parsed and pumped.
  void pump_bytes();
  // After the game's end: the unterminated rest and a pending event too.
  void pump_finish();
  void pump_items(const std::vector<LogItem>& items);
  // The pending lines in batches of at most 200; nothing is pending after.
  std::vector<LogBatch> take_batches();
  // The texts of the last 300 rows, oldest first.
  std::vector<std::string> tail_lines() const;

 private:
  // When a read's lines were taken: what dates them and what times the signs.
  struct Stamp {
    std::uint64_t unix_ms;
    std::chrono::steady_clock::time_point instant;
  };
  // The rows of `items` (taken from them) appended to the pending batches.
  // `held` tells which patterns the lines they were read from held, and
  // whether those lines had entities or bytes made lossy.
  static constexpr unsigned kAnyHeld = ~0u;
  void pump_items(std::vector<LogItem>& items, const Stamp& at, unsigned held);
  // The batch the next row goes to: the last one, until it holds 200 rows.
  LogBatch& open_batch();
  // Hides the secrets in `text` (keeping its room), then appends a row of it:
  // none for a `hide` of 0, every one for `kAnyHeld`, else those of the
  // pattern bits `hide` (`hide_held_secrets`).
  void push_hidden(std::string& text, std::optional<std::string_view> thread, std::uint64_t time_ms, LogLevel level,
                   unsigned hide);
  // As `hide_secret_values`, for a text whose patterns the bits `held` of
  // the last scan's search give.
  void hide_held_secrets(std::string& text, unsigned held);
  // A plain ASCII line without escapes, pumped straight from the buffer; false
  // when the line needs the general reader. `hits` tells which patterns
  // (secrets, the session marker) occur in the line.
  bool pump_plain(std::string_view line, unsigned hits, const Stamp& at);

  // One look at a read's whole lines: where each line ends (`ends_`), and
  // where the patterns (secrets, markers, the signs still looked for) start
  // and where a line holds a byte that isn't plain ASCII, with their bits,
  // sorted (`hits_`).
  void scan(std::string_view text);
  // The bits of the patterns the last scan looked for that occur in `text`.
  unsigned patterns_in(std::string_view text);

  // The texts looked for in every read, found together: the search skips
  // ahead by the four bytes at the end of a window as long as the shortest
  // text, so it looks at a small part of the bytes. Four bytes rather than
  // two: the pairs of words in the signs and markers ("en", "ed", "e ") are
  // everywhere in a console, four bytes of them seldom are.
  struct PatternSearch {
    static constexpr std::size_t kGram = 4;
    std::vector<std::pair<std::string, unsigned>> patterns;  // text and bit
    std::size_t shortest = 0;  // of those of `kGram` bytes or more, at most 256
    // By four bytes, hashed into 16,384 slots (four bytes sharing a slot
    // only lower its shift): small enough to stay in the nearest cache.
    std::vector<std::uint8_t> shift;
    static constexpr unsigned kSlotBits = 14;
    // The slot of the four bytes from `at`, read as one 32-bit load.
    static std::size_t gram_index(const char* at) {
      std::uint32_t gram;
      std::memcpy(&gram, at, sizeof gram);
      return (gram * 2654435761u) >> (32 - kSlotBits);
    }
    // Builds the shifts, unless the texts are those already set.
    void set(std::vector<std::pair<std::string, unsigned>> wanted);
    // Every start of every text in `text`, with its bit.
    void find(std::string_view text, std::vector<std::pair<std::size_t, unsigned>>& out) const;
  };
  // The rows not yet taken; every batch but the last holds 200.
  std::vector<LogBatch> batches_;
  // While a read is pumped: its lines not yet pumped and their mean length.
  struct Room {
    std::size_t lines = 0, line_bytes = 0;
  } room_;
  // Holds on the latest batches, taken or not, as many as the last 300 rows
  // need: the tail for crash analysis.
  std::deque<LogBatch::Hold> tail_;
  // The text of a row being changed (session id redacted, secrets hidden),
  // its room kept from row to row.
  std::string scratch_;
  PatternSearch search_;
  std::vector<std::size_t> ends_;
  std::vector<std::pair<std::size_t, unsigned>> hits_;
  std::vector<std::pair<std::size_t, unsigned>> text_hits_;  // `patterns_in`'s
  // Of each secret: whether hiding another one can make it (`scan`'s).
  std::vector<bool> token_overlaps_;
  std::vector<LogItem> items_;
  // What the lines of the pending event held (`pump_items`' `held`).
  unsigned pending_held_ = 0;
};

// Every occurrence of every secret replaced by "<token>".
std::string hide_secret_values(std::string text, const std::vector<std::string>& secrets);

}  // namespace varu::game::logs
