/*
 * Turns chat components, given as JSON values, and text with "§" codes into a flat list of styled
 * runs. walk_component descends through the component, works out the style at each object and
 * sends text through append_legacy_text or straight to append_text. Those calls share one
 * TextRunList, whose `stopped` flag ends the walk once a second line feed or too many runs are
 * reached. finish_text_runs then converts the list into the final runs. strip_formatting_codes
 * works apart from this and only removes the codes.
 */
#include "online/ping/chat_text.h"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/hex_digit.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace {

namespace json = core::json;

// Two bytes in UTF-8, so code that steps past the mark adds kSection.size() and not 1.
constexpr std::string_view kSection = "\xC2\xA7";  // "§"

struct NamedColor {
  std::string_view name;
  std::uint32_t rgb;
};

// The order matters: legacy_color uses the code's hex digit as the index, so "c" is 12 and gives
// red. Moving an entry would change the meaning of the codes.
constexpr std::array<NamedColor, 16> kColors{{
    {"black", 0x000000},       {"dark_blue", 0x0000AA}, {"dark_green", 0x00AA00}, {"dark_aqua", 0x00AAAA},
    {"dark_red", 0xAA0000},    {"dark_purple", 0xAA00AA}, {"gold", 0xFFAA00},     {"gray", 0xAAAAAA},
    {"dark_gray", 0x555555},   {"blue", 0x5555FF},      {"green", 0x55FF55},      {"aqua", 0x55FFFF},
    {"red", 0xFF5555},         {"light_purple", 0xFF55FF}, {"yellow", 0xFFFF55},  {"white", 0xFFFFFF},
}};

// The length of the UTF-8 sequence at `pos` (1 for an ill-formed byte).
std::size_t char_length(std::string_view text, std::size_t pos) {
  const auto step = core::utf8_decode_at(text, pos);
  return step.length == 0 ? 1 : step.length;
}

std::optional<std::uint32_t> hex_color(std::string_view digits) {
  // std::from_chars does not accept a leading plus, so it is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Fewer than six digits are allowed and read as a plain number: "ff" gives 0x0000FF.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // Parsing stops at the first bad digit without an error, so the end pointer is checked too;
  // otherwise "12g" would pass as 0x12.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  auto v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  auto s = v->string();
  if (!s) return std::nullopt;
  return std::move(*s);
}

}  // namespace

// Accepts lowercase digits only; append_legacy_text lowers the code first. With 0 to 15 as the
// possible values, the index stays within the 16 colours.
std::optional<std::uint32_t> legacy_color(char code) {
  if (!base::is_lower_hex_digit(code)) return std::nullopt;
  return kColors[static_cast<std::size_t>(base::hex_digit_value(code))].rgb;
}

std::optional<std::uint32_t> named_color(std::string_view name) {
  for (const auto& c : kColors)
    if (c.name == name) return c.rgb;
  return std::nullopt;
}

// Joins text to the last run when the styles match, otherwise starts a new run. Once the list is
// stopped, further calls do nothing.
void append_text(TextRunList& list, std::string_view text, const TextStyle& style) {
  if (text.empty() || list.stopped) return;
  bool stop_after = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    // The count lives in the list, so it spans calls: after "a\n", the text "b\nc" is cut to "b".
    // The second line feed itself is not kept.
    if (++list.line_feeds >= 2) {
      text = text.substr(0, i);
      stop_after = true;
      break;
    }
  }
  if (!text.empty()) {
    if (!list.runs.empty() && list.runs.back().first == style) {
      list.runs.back().second.append(text);
    } else if (list.runs_started + 1 > kMaxTextRuns) {
      list.stopped = true;
      return;
    } else {
      ++list.runs_started;
      list.runs.emplace_back(style, std::string(text));
    }
  }
  // Set after the append, so that the text before the second line feed is still kept.
  if (stop_after) list.stopped = true;
}

// `start` is the component's own style. Codes build on it within this text only and do not reach
// the caller.
void append_legacy_text(TextRunList& list, std::string_view text, const TextStyle& start) {
  if (text.find(kSection) == std::string_view::npos) {
    append_text(list, text, start);
    return;
  }
  TextStyle style = start;
  std::size_t pos = 0;
  while (pos < text.size() && !list.stopped) {
    const std::size_t mark = text.find(kSection, pos);
    append_text(list, text.substr(pos, mark == std::string_view::npos ? std::string_view::npos : mark - pos), style);
    if (mark == std::string_view::npos) break;
    std::size_t next = mark + kSection.size();
    if (next >= text.size()) break;  // a lone "§" at the end is dropped
    char code = text[next];
    code = base::to_ascii_lower(code);
    if (auto color = legacy_color(code)) {
      // A colour code replaces the whole style, which also puts the format flags back to their
      // defaults: in "§lA§cB" the B is red but not bold.
      style = TextStyle{.color = color};
    } else if (code == 'k') {
      style.obfuscated = true;
    } else if (code == 'l') {
      style.bold = true;
    } else if (code == 'm') {
      style.strikethrough = true;
    } else if (code == 'n') {
      style.underlined = true;
    } else if (code == 'o') {
      style.italic = true;
    } else if (code == 'r') {
      // Returns to the component's style, not to a blank one.
      style = start;
    }
    // An unknown code is dropped together with its mark, so "§zA" gives "A". The character after
    // the mark may be several bytes long and has to be skipped whole.
    pos = next + char_length(text, next);
  }
}

// Members that are missing, of the wrong type or unreadable leave the inherited value in place. An
// explicit false does switch off an inherited flag.
TextStyle apply_component_style(const TextStyle& inherited, const json::Value& object) {
  TextStyle style = inherited;
  if (!object.is_object()) return style;
  if (auto color = string_member(object, "color")) {
    if (color->starts_with('#')) {
      if (auto rgb = hex_color(std::string_view(*color).substr(1))) style.color = rgb;
    } else if (auto rgb = named_color(*color)) {
      style.color = rgb;
    }
  }
  const auto flag = [&](std::string_view key, bool& out) {
    auto v = object.find(key);
    if (v && v->is_bool())
      if (auto b = v->boolean()) out = *b;
  };
  flag("bold", style.bold);
  flag("italic", style.italic);
  flag("underlined", style.underlined);
  flag("strikethrough", style.strikethrough);
  flag("obfuscated", style.obfuscated);
  return style;
}

// The component's own fallback wins over the built-in texts. With neither, the caller shows the
// key itself.
std::optional<std::string> builtin_translation(const std::optional<std::string>& fallback, std::string_view key) {
  if (fallback) return fallback;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kBuiltIn{{
      {"menu.multiplayer", "Multiplayer"},
      {"multiplayer.status.unknown", "???"},
      {"selectServer.defaultName", "Minecraft Server"},
      {"multiplayer.status.anonymous_player", "Anonymous Player"},
  }};
  for (const auto& [k, text] : kBuiltIn)
    if (k == key) return std::string(text);
  return std::nullopt;
}

// Handles "%%", "%s" and "%1$s". Numbered placeholders do not move the running index, so "%2$s %s"
// with arguments A and B gives "B A".
void render_translation(TextRunList& list, std::string_view templ, std::span<const json::Value> args,
                        const TextStyle& style, std::size_t depth) {
  if (templ.find('%') == std::string_view::npos) {
    append_legacy_text(list, templ, style);
    return;
  }
  std::size_t next_arg = 0;
  std::size_t pos = 0;
  const auto walk_arg = [&](std::size_t index) {
    // A missing argument prints nothing. The depth grows here, so arguments that contain further
    // translations still meet the depth limit.
    if (index < args.size()) walk_component(list, args[index], style, depth + 1);
  };
  while (pos < templ.size() && !list.stopped) {
    const std::size_t pct = templ.find('%', pos);
    // Each stretch of plain text starts again from `style`, so a "§" code before a placeholder
    // does not carry on after it.
    append_legacy_text(list, templ.substr(pos, pct == std::string_view::npos ? std::string_view::npos : pct - pos),
                       style);
    if (pct == std::string_view::npos) break;
    const std::size_t after = pct + 1;
    if (after < templ.size() && templ[after] == '%') {
      append_text(list, "%", style);
      pos = after + 1;
      continue;
    }
    if (after < templ.size() && templ[after] == 's') {
      walk_arg(next_arg++);
      pos = after + 1;
      continue;
    }
    std::size_t digits_end = after;
    while (digits_end < templ.size() && templ[digits_end] >= '0' && templ[digits_end] <= '9') ++digits_end;
    if (digits_end > after && templ.substr(digits_end).starts_with("$s")) {
      std::size_t position = 0;
      auto [end, ec] = std::from_chars(templ.data() + after, templ.data() + digits_end, position);
      // Positions count from 1. Position 0 or a number too large to parse falls through and is
      // printed literally.
      if (ec == std::errc() && position > 0) {
        walk_arg(position - 1);
        pos = digits_end + 2;
        continue;
      }
    }
    // Not a known placeholder: only the percent sign is written, and the rest is read again as
    // plain text, so "%d" stays "%d".
    append_text(list, "%", style);
    pos = after;
  }
}

void walk_component(TextRunList& list, const json::Value& component, const TextStyle& inherited, std::size_t depth) {
  // Bounds the recursion on deeply nested input; whatever lies deeper is left out without an
  // error.
  if (depth > kMaxComponentDepth || list.stopped) return;
  switch (component.kind()) {
    case json::Kind::Null:
      return;
    case json::Kind::Bool:
      append_text(list, component.boolean().value_or(false) ? "true" : "false", inherited);
      return;
    case json::Kind::Integer:
    case json::Kind::Float: {
      // Printed through the JSON writer, so the text is the number's JSON form.
      auto value = component.to_json(json::Duplicates::LastWins);
      if (value) append_text(list, value->dump(), inherited);
      return;
    }
    case json::Kind::String:
      append_legacy_text(list, component.string().value_or(""), inherited);
      return;
    case json::Kind::Array: {
      auto items = component.array();
      if (!items || items->empty()) return;
      const json::Value& first = items->front();
      // The first element acts as the parent of the rest: in [{"text":"a","bold":true},"b"] both
      // are bold and join into one run "ab". The first is walked with the inherited style because
      // it applies its own members itself.
      const TextStyle rest_style = first.is_object() ? apply_component_style(inherited, first) : inherited;
      walk_component(list, first, inherited, depth + 1);
      for (std::size_t i = 1; i < items->size() && !list.stopped; ++i)
        walk_component(list, (*items)[i], rest_style, depth + 1);
      return;
    }
    case json::Kind::Object:
      break;
  }
  const TextStyle style = apply_component_style(inherited, component);
  // "text" comes before "translate", and "translate" before "keybind". A "text" of an unusable
  // type still blocks the other two.
  if (auto text = component.find("text")) {
    if (text->is_string())
      append_legacy_text(list, text->string().value_or(""), style);
    else if (text->is_bool() || text->is_number())
      walk_component(list, *text, style, depth + 1);
  } else if (auto key = string_member(component, "translate")) {
    std::optional<std::string> templ = builtin_translation(string_member(component, "fallback"), *key);
    std::vector<json::Value> args;
    if (auto with = component.find("with"); with && with->is_array()) args = with->array().value_or(args);
    // Without a translation the key serves as the template, so placeholders inside it are filled
    // as well.
    render_translation(list, templ ? *templ : *key, args, style, depth);
  } else if (auto keybind = string_member(component, "keybind")) {
    append_text(list, *keybind, style);
  }
  if (auto extra = component.find("extra")) {
    if (extra->is_array()) {
      // Walked item by item instead of as an array component, because there the first item's style
      // would pass to its siblings. Here each item inherits from the parent only.
      for (const json::Value& item : extra->array().value_or(std::vector<json::Value>{})) {
        if (list.stopped) break;
        walk_component(list, item, style, depth + 1);
      }
    } else {
      walk_component(list, *extra, style, depth + 1);
    }
  }
}

std::vector<TextRun> finish_text_runs(const TextRunList& list) {
  std::vector<TextRun> out;
  out.reserve(list.runs.size());
  for (const auto& [style, text] : list.runs) {
    TextRun run{.text = text,
                .bold = style.bold,
                .italic = style.italic,
                .underlined = style.underlined,
                .strikethrough = style.strikethrough,
                .obfuscated = style.obfuscated};
    // Pads to six digits, so 0x0000AA becomes "#0000aa". A run without a colour leaves the member
    // at its default.
    if (style.color) run.color = fmt::format("#{:06x}", *style.color);
    out.push_back(std::move(run));
  }
  return out;
}

// Removes each "§" with the character after it, known code or not, and keeps line feeds: "§aHi§"
// gives "Hi".
std::string strip_formatting_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t mark = text.find(kSection, pos);
    if (mark == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, mark - pos));
    pos = mark + kSection.size();
    // The check covers a mark at the very end, which has no character after it to skip.
    if (pos < text.size()) pos += char_length(text, pos);
  }
  return out;
}

}  // namespace varu::online
