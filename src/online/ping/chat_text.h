// A server's message of the day as styled text runs for the front end.
//
// Input is a chat component (JSON strings, objects with text / translate /
// keybind / extra, arrays) or plain text with "§" formatting codes. Output
// is a short list of runs, each one text with one colour and five flags,
// adjacent runs of equal style merged. The walk is bounded: components more
// than 32 levels deep, runs past 1024 and text from the second line feed on
// are dropped quietly, keeping what was built. Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/document.h"

namespace varu::online {

struct TextStyle {
  std::optional<std::uint32_t> color;  // 24-bit RGB
  bool bold = false;
  bool italic = false;
  bool underlined = false;
  bool strikethrough = false;
  bool obfuscated = false;
  bool operator==(const TextStyle&) const = default;
};

// The finished form the front end receives.
struct TextRun {
  std::string text;
  std::optional<std::string> color;  // "#" and six lower-case hex digits
  bool bold = false;
  bool italic = false;
  bool underlined = false;
  bool strikethrough = false;
  bool obfuscated = false;
  bool operator==(const TextRun&) const = default;
};

inline constexpr std::size_t kMaxTextRuns = 1024;
inline constexpr std::size_t kMaxComponentDepth = 32;

// The runs being built.
struct TextRunList {
  std::vector<std::pair<TextStyle, std::string>> runs;
  std::size_t runs_started = 0;
  std::size_t line_feeds = 0;
  bool stopped = false;
};

// Appends text as it stands (no code parsing).
void append_text(TextRunList& list, std::string_view text, const TextStyle& style);
// Appends text with "§" codes; `start` is also the style "§r" returns to.
void append_legacy_text(TextRunList& list, std::string_view text, const TextStyle& start);
// Appends a chat component walked from `depth` (0 at the top).
void walk_component(TextRunList& list, const core::json::Value& component, const TextStyle& inherited,
                    std::size_t depth);
// The style of a component object on top of the inherited one.
TextStyle apply_component_style(const TextStyle& inherited, const core::json::Value& object);
// Appends a translation template with its "%s" and "%1$s" placeholders.
void render_translation(TextRunList& list, std::string_view templ, std::span<const core::json::Value> args,
                        const TextStyle& style, std::size_t depth);
// The fallback when given, else the built-in English text of a few keys.
std::optional<std::string> builtin_translation(const std::optional<std::string>& fallback, std::string_view key);
std::vector<TextRun> finish_text_runs(const TextRunList& list);

// The text without "§" and the one character after each.
std::string strip_formatting_codes(std::string_view text);

// The colour of a legacy code character (0-9, a-f) or a colour name.
std::optional<std::uint32_t> legacy_color(char code);
std::optional<std::uint32_t> named_color(std::string_view name);

}  // namespace varu::online
