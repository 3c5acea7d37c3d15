/*
 * Turns numbers, errors and free text into the short strings that bot tests show, and picks the
 * bots' names. The functions keep no state, so they can be called in any order and from any
 * thread. Figures are rounded by `round2` and then printed by `shortest_number`, while errors pass
 * through `first_line` and `shorten_text`. Two measures of length are in use: `shorten_text`
 * limits bytes, `table_cell` limits characters.
 */
#include "dev/bots/bot_texts.h"

#include <fmt/format.h>

#include <cmath>

#include "base/ascii.h"
#include "core/command_error.h"
#include "core/util/utf8.h"

namespace varu::dev {

double round2(double x) {
  const double r = std::round(x * 100.0) / 100.0;
  // -0.001 scales to -0.1 and rounds to -0, which equals 0 and is returned as plain 0.
  return r == 0 ? 0.0 : r;  // no "-0"
}

std::string shortest_number(double x) {
  // Catches -0.0 as well, which fmt would print with its sign.
  if (x == 0) return "0";
  // fmt's shortest form already leaves out the ".0" of a whole value.
  return fmt::format("{}", x);
}

std::string display_number(double x) { return shortest_number(round2(x)); }

namespace {

// Bytes of the form 10xxxxxx continue a character. The cast keeps the test right where `char` is
// signed.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) {
    const auto step = core::utf8_decode_at(text, pos);
    // A step of length 0 counts as one character of one byte; without this the loop would not move
    // on.
    pos += step.length == 0 ? 1 : step.length;
  }
  return n;
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string shorten_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // `text[cut]` is the first byte to be dropped and exists, since the text is longer than the
  // limit. While it continues a character, the cut moves back.
  std::size_t cut = limit;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  // A line break in the second half of what is kept makes a cleaner cut.
  const std::size_t newline = text.substr(0, cut).rfind('\n');
  // With a limit of 4000, a break at 2500 becomes the cut and one at 1500 does not. The break
  // itself belongs to the part cut off, so the note counts it.
  if (newline != std::string_view::npos && newline > limit / 2) cut = newline;
  return fmt::format("{}\n… ({} more characters)", text.substr(0, cut), count_chars(text.substr(cut)));
}

std::string error_text(const core::CoreError& error) {
  std::string detail;
  if (auto d = core::error_detail(error)) detail = fmt::format(" ({})", shorten_text(first_line(*d), kDetailLimit));
  return fmt::format("{}: {}{}", core::error_code(error), core::error_user_message(error), detail);
}

std::string table_cell(std::string_view text, std::size_t limit) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = core::utf8_decode_at(text, pos);
    const std::size_t length = step.length == 0 ? 1 : step.length;
    if (step.ok && core::unicode_space(step.code_point)) {
      // A blank is only remembered here and written when visible text follows, so none appears at
      // either end and a run of them gives one.
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      if (text[pos] == '|') {
        out += '/';
      } else {
        out.append(text.substr(pos, length));
      }
    }
    pos += length;
  }
  // Cut after the blanks are merged, so the limit applies to what is shown. The "…" comes on top
  // of it.
  const std::string_view kept = core::utf8_first_chars(out, limit);
  if (kept.size() == out.size()) return out;
  return fmt::format("{}…", kept);
}

std::string figure_line(std::string_view label, const std::optional<Agg>& agg, std::string_view unit) {
  if (!agg) return fmt::format("- {}: no samples\n", label);
  return fmt::format("- {}: min {} / avg {} / max {}{} ({} samples)\n", label, display_number(agg->min),
                     display_number(agg->avg), display_number(agg->max), unit, agg->n);
}

bool contains_ignore_case(std::span<const std::string> first, std::string_view name,
                          std::span<const std::string> second) {
  for (const auto& list : {first, second}) {
    for (const std::string& other : list) {
      if (base::equal_ignoring_ascii_case(other, name)) return true;
    }
  }
  return false;
}

core::Result<std::vector<std::string>> choose_bot_names(std::span<const std::string> given, std::size_t count,
                                                        std::span<const std::string> existing) {
  std::vector<std::string> chosen;
  for (std::size_t i = 0; i < given.size() && i < count; ++i) {
    const std::string& name = given[i];
    // Looking in `chosen` too catches a name given twice. Given names beyond `count` are never
    // looked at.
    if (contains_ignore_case(existing, name, chosen)) {
      return core::fail(core::CoreError::area(
          "dev_client_exists",
          fmt::format("A test client is already called {}: stop it first (varu dev client stop {}).", name, name)));
    }
    chosen.push_back(name);
  }
  // `n` moves on even when a name is taken, so the loop ends once it is past the existing names.
  for (std::size_t n = 1; chosen.size() < count; ++n) {
    std::string name = fmt::format("Bot{}", n);
    if (!contains_ignore_case(existing, name, chosen)) chosen.push_back(std::move(name));
  }
  return chosen;
}

}  // namespace varu::dev
