// The small texts of bot tests: numbers as the reports show them, long texts
// shortened with a note, an error as one line, a Markdown table cell, a
// min/avg/max line, and the player names of a run's bots.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/bots/report.h"

namespace varu::dev {

// The limits texts are shortened to: tool texts, error details (and texts
// that end in the missing-tool sentence) and failure lines.
inline constexpr std::size_t kToolTextLimit = 4000;
inline constexpr std::size_t kDetailLimit = 300;
inline constexpr std::size_t kFailureLineLimit = 200;

// `x` rounded to two decimals, halves away from zero.
double round2(double x);

// A figure as the reports show it: rounded to two decimals, then with no
// decimal point when whole (20), else in its shortest form (19.5, 19.97).
std::string display_number(double x);

// `x` in the shortest decimal form that reads back, with no point when
// whole (16, 12.5, 100000).
std::string shortest_number(double x);

// The text when it has at most `limit` bytes; else its start (cut at a
// character boundary, or back at the last line break when that lies past
// half the limit, the break dropped) and "\n… ({} more characters)" with
// the characters cut off.
std::string shorten_text(std::string_view text, std::size_t limit);

// "{code}: {message}" and " ({first line of the detail})" when the error has
// a detail, that line shortened to 300 bytes.
std::string error_text(const core::CoreError& error);

// The text for one Markdown table cell: white space runs made one blank,
// the ends trimmed, "|" turned to "/", and cut to `limit` characters with
// "…" when longer.
std::string table_cell(std::string_view text, std::size_t limit);

// "- {label}: min {} / avg {} / max {}{unit} ({n} samples)\n", or
// "- {label}: no samples\n" without an aggregate. The unit carries its own
// leading blank.
std::string figure_line(std::string_view label, const std::optional<Agg>& agg, std::string_view unit);

// True when `name` equals a name of `first` or `second`, ASCII case ignored.
bool contains_ignore_case(std::span<const std::string> first, std::string_view name,
                          std::span<const std::string> second);

// The player names of a run's `count` bots: the given names first (at most
// `count`), then "Bot1", "Bot2", ... skipping names taken. A given name
// that an existing client or an earlier given name has (case ignored) is
// `dev_client_exists`.
core::Result<std::vector<std::string>> choose_bot_names(std::span<const std::string> given, std::size_t count,
                                                        std::span<const std::string> existing);

}  // namespace varu::dev
