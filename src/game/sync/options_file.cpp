/*
 * Turns the text of an options file into lines and back, and answers questions about its keys,
 * values and version names. parse_options_file fills an OptionsFile, the lookups and edits work on
 * its lines, and render_options_file joins them again. The lookups and set_option cut lines
 * through split_line and match keys exactly, with no trimming or case folding. Where a key stands
 * on several lines the last one counts, but in keybind_format the first keybind line decides.
 * Edits that alter the lines set `changed`, which the renderer reads.
 */
#include "game/sync/options_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "base/ascii_digits.h"
#include "core/util/decimal.h"
#include "core/util/split.h"
#include "core/util/utf8.h"

namespace varu::game::sync {

namespace {

// An optional "+" or "-" and one or more digits, within the signed 64-bit
// range.
std::optional<std::int64_t> whole_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    digits = s.substr(1);
  }
  if (!base::is_ascii_digits(digits)) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Negative numbers are built downwards, since the minimum has no positive counterpart in 64
    // bits. The bound is checked before each step: with n at -922337203685477580, d = 8 gives
    // exactly the minimum and passes, while d = 9 moves the bound to -922337203685477579 and is
    // refused.
    if (negative) {
      if (n < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
      n = n * 10 - d;
    } else {
      // The maximum ends in 7, so after 922337203685477580 a 7 still fits and an 8 doesn't. The
      // check has to come first because signed overflow is undefined.
      if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
      n = n * 10 + d;
    }
  }
  return n;
}

// Both parts are views into `line` and last only while that string is unchanged. Later colons stay
// in the value: "a:b:c" gives "a" and "b:c". A line without a colon comes back with no value,
// unlike "a:", whose value is empty.
std::pair<std::string_view, std::optional<std::string_view>> split_line(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return {line, std::nullopt};
  return {line.substr(0, colon), line.substr(colon + 1)};
}

bool one_of(std::string_view key, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, key) != names.end();
}

}  // namespace

// Walks the whole grammar by hand before std::from_chars converts, because from_chars takes no
// leading "+" and would accept "inf" and "nan".
std::optional<double> decimal_f64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && base::is_ascii_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && base::is_ascii_digit(s[i])) ++i, ++frac_digits;
  }
  // Digits on one side of the point are enough, so "1." and ".5" pass. A second sign also ends
  // here: "+-5" leaves "-5", which doesn't start with a digit.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && base::is_ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small or too large: the magnitude tells which. The decimal
    // exponent of the first non-zero digit, plus the written exponent.
    std::string_view mantissa = s.substr(0, mantissa_end);
    std::int64_t exponent = 0;
    if (mantissa_end < s.size()) {
      std::string_view e = s.substr(mantissa_end + 1);
      bool neg = e.starts_with('-');
      if (e.starts_with('+') || e.starts_with('-')) e.remove_prefix(1);
      // The cap keeps a long run of exponent digits from overflowing the sum, and is still far
      // beyond the range of a double.
      for (char c : e) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
      if (neg) exponent = -exponent;
    }
    auto first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
    auto point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    // For "12.5e400" the first non-zero digit is at 0 and the point at 2, giving 400 + 1 = 401.
    // For "0.05e-400" they are at 3 and 1, giving -400 - 2 = -402.
    std::int64_t magnitude =
        exponent + (first < point ? static_cast<std::int64_t>(point - first) - 1 : -static_cast<std::int64_t>(first - point));
    // An out-of-range value is very far from 1, so the sign of the magnitude is enough to tell too
    // small from too large. The zero keeps the written sign.
    if (magnitude < 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

OptionsFile parse_options_file(std::string_view text) {
  OptionsFile f;
  if (text.empty()) {
    f.final_newline = true;
    return f;
  }
  // One "\r\n" anywhere settles the style for the whole file, so mixed endings all render as
  // "\r\n".
  f.crlf = text.find("\r\n") != std::string_view::npos;
  f.final_newline = text.back() == '\n';
  for (std::string_view piece : core::split_lines(text)) f.lines.emplace_back(piece);
  return f;
}

std::string render_options_file(const OptionsFile& f) {
  const std::string_view ending = f.crlf ? "\r\n" : "\n";
  std::string out;
  for (std::size_t i = 0; i < f.lines.size(); ++i) {
    if (i != 0) out += ending;
    out += f.lines[i];
  }
  // An edited file gets a last ending even if its text had none: "a:1" with b set to 2 renders as
  // "a:1\nb:2\n".
  if (!f.lines.empty() && (f.final_newline || f.changed)) out += ending;
  return out;
}

// Whole keys are compared, case included, so "resourcepacks" and " version" do sync.
bool is_synced_option(std::string_view key) {
  return !one_of(key, {"", "version", "lastServer", "fullscreen", "resourcePacks", "overrideWidth", "overrideHeight",
                       "startedCleanly", "onboardAccessibility", "incompatibleResourcePacks"});
}

// Prefix tests catch keys that aren't listed one by one, such as "soundCategory_music" or
// "chatScale". A key that nothing matches, such as "lang", is Other.
OptionCategory option_category_of(std::string_view key) {
  if (key.starts_with("key_")) return OptionCategory::Controls;
  if (one_of(key, {"autoJump", "toggleUse", "touchscreen", "invertYMouse", "invertXMouse", "toggleCrouch",
                   "toggleSprint", "toggleAttack", "sprintWindow", "rawMouseInput", "quitShortcuts", "mouseSensitivity",
                   "operatorItemsTab", "allowCursorChanges", "discrete_mouse_scroll", "mouseWheelSensitivity",
                   "ctrlClickEmulatesRightClick"}))
    return OptionCategory::Controls;
  if (key == "soundDevice" || key == "showSubtitles" || key.starts_with("soundCategory_") ||
      one_of(key, {"directionalAudio", "musicFrequency", "musicToast"}))
    return OptionCategory::Audio;
  if (key.starts_with("chat")) return OptionCategory::Chat;
  if (one_of(key, {"textBackgroundOpacity", "backgroundForChatOnly", "autoSuggestions", "hideMatchedNames",
                   "onlyShowSecureChat", "saveChatDrafts", "reducedDebugInfo"}))
    return OptionCategory::Chat;
  if (one_of(key, {"narrator", "narratorHotkey", "highContrast", "highContrastBlockOutline", "screenEffectScale",
                   "fovEffectScale", "darknessEffectScale", "damageTiltStrength", "hideLightningFlashes",
                   "darkMojangStudiosBackground", "glintSpeed", "glintStrength", "hideSplashTexts",
                   "menuBackgroundBlurriness", "notificationDisplayTime", "panoramaScrollSpeed", "rotateWithMinecart"}))
    return OptionCategory::Accessibility;
  if (one_of(key, {"ao",
                   "biomeBlendRadius",
                   "chunkSectionFadeInTime",
                   "cutoutLeaves",
                   "enableVsync",
                   "entityDistanceScaling",
                   "entityShadows",
                   "fov",
                   "preferredGraphicsBackend",
                   "graphicsPreset",
                   "graphicsMode",
                   "fancyGraphics",
                   "prioritizeChunkUpdates",
                   "exclusiveFullscreen",
                   "macFullscreenMenuVisibility",
                   "fullscreenResolution",
                   "gamma",
                   "guiScale",
                   "debugGuiScale",
                   "maxAnisotropyBit",
                   "textureFiltering",
                   "maxFps",
                   "improvedTransparency",
                   "inactivityFpsLimit",
                   "mipmapLevels",
                   "particles",
                   "renderClouds",
                   "cloudRange",
                   "clouds",
                   "renderDistance",
                   "simulationDistance",
                   "vignette",
                   "weatherRadius",
                   "bobView",
                   "attackIndicator",
                   "showAutosaveIndicator",
                   "syncChunkWrites",
                   "useVbo",
                   "fboEnable",
                   "anaglyph3d",
                   "allowBlockAlternatives"}))
    return OptionCategory::Video;
  return OptionCategory::Other;
}

OptionValueKind option_value_kind(std::string_view value) {
  std::string_view v = core::trim_unicode(value);
  if (v == "true" || v == "false") return OptionValueKind::Bool;
  if (decimal_f64(v)) return OptionValueKind::Number;
  // Has to come before v[0] is read. A value of blanks ends here too, since trimming leaves
  // nothing.
  if (v.empty()) return OptionValueKind::Other;
  // Only the first character is looked at; a missing closing quote or bracket doesn't change the
  // kind.
  if (v[0] == '"') return OptionValueKind::String;
  if (v[0] == '[') return OptionValueKind::List;
  return OptionValueKind::Other;
}

std::optional<KeybindFormat> keybind_format(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    auto [key, value] = split_line(line);
    // A keybind key without a colon has no value to judge, so the search goes on to the next line.
    if (!value || !key.starts_with("key_")) continue;
    return whole_number(core::trim_unicode(*value)) ? KeybindFormat::Legacy : KeybindFormat::Modern;
  }
  return std::nullopt;
}

bool uses_legacy_keybinds(std::string_view version) {
  const std::string_view id = core::trim_unicode(version);
  // Snapshots: "{year}w{week}{letter}".
  if (auto w = id.find('w'); w != std::string_view::npos) {
    auto year = core::parse_decimal<std::uint32_t>(id.substr(0, w));
    const std::string_view rest = id.substr(w + 1);
    // The two bytes after the "w" must end on a UTF-8 character boundary: a third byte of the form
    // 10xxxxxx would belong to the character before it.
    const bool boundary = rest.size() == 2 || (rest.size() > 2 && (static_cast<unsigned char>(rest[2]) & 0xC0) != 0x80);
    if (year && rest.size() >= 2 && boundary) {
      const std::string_view two = rest.substr(0, 2);
      // A "+" may stand in for the first week digit, so "17w+4a" is week 4.
      if ((base::is_ascii_digit(two[0]) || two[0] == '+') && base::is_ascii_digit(two[1])) {
        const std::uint32_t week = two[0] == '+' ? static_cast<std::uint32_t>(two[1] - '0')
                                                 : static_cast<std::uint32_t>((two[0] - '0') * 10 + (two[1] - '0'));
        // "17w42a" has year 17 and week 42 and is legacy; "17w43a" isn't. Any later year is false
        // whatever its week.
        return *year < 17 || (*year == 17 && week < 43);
      }
    }
  }
  // Reached by release names and by text with a "w" that doesn't fit the snapshot form, such as
  // "+w01a".
  if (id.empty()) return true;
  constexpr std::string_view kSeparators = " -._";
  const auto first = id.find_first_of(kSeparators);
  // Without a separator `first` is npos and the whole name is the major part. "-1" starts with a
  // separator, so its major part is empty and counts as legacy.
  const std::string_view major = id.substr(0, first);
  if (major.empty() || major == "+") return true;
  if (major == "1") {
    if (first == std::string_view::npos) return false;
    std::string_view minor = id.substr(first + 1);
    minor = minor.substr(0, minor.find_first_of(kSeparators));
    if (minor.empty()) return false;
    auto n = core::parse_decimal<std::uint32_t>(minor);
    // "1.12-pre1" gives minor 12 and is legacy, "1.13" isn't. A minor part that isn't a number, as
    // in "1.RV-Pre1", counts as modern.
    return n && *n < 13;
  }
  // A major part other than 1 is modern when it is a number ("2.0") and legacy when it isn't
  // ("b1.7.3", "rd-132211").
  return !core::parse_decimal<std::uint32_t>(major).has_value();
}

bool has_data_version(const OptionsFile& f) {
  for (auto it = f.lines.rbegin(); it != f.lines.rend(); ++it) {
    auto [key, value] = split_line(*it);
    if (!value || key != "version") continue;
    // The search stops at the last such line even if it holds no number; an earlier valid one
    // isn't consulted.
    return whole_number(core::trim_unicode(*value)).has_value();
  }
  return false;
}

// Existing version lines aren't looked for. Lookups read from the end, so one further down still
// decides.
void insert_data_version(OptionsFile& f, std::int64_t version) {
  f.lines.insert(f.lines.begin(), "version:" + std::to_string(version));
  f.changed = true;
}

void set_option(OptionsFile& f, std::string_view key, std::string_view value) {
  bool found = false;
  for (auto& line : f.lines) {
    auto [k, v] = split_line(line);
    if (!v || k != key) continue;
    found = true;
    // An equal value leaves the line and `changed` alone but still counts as found, so nothing is
    // appended.
    if (*v != value) {
      line = std::string(key) + ":" + std::string(value);
      f.changed = true;
    }
  }
  if (!found) {
    f.lines.push_back(std::string(key) + ":" + std::string(value));
    f.changed = true;
  }
}

OptionMap option_map(const OptionsFile& f) {
  OptionMap out;
  for (const auto& line : f.lines) {
    auto [key, value] = split_line(line);
    if (value) out.insert_or_assign(std::string(key), std::string(*value));
  }
  return out;
}

// Searches from the end, which gives the same line that wins in option_map. The result views into
// `f.lines` and must not be used after that line is changed.
std::optional<std::string_view> option_value(const OptionsFile& f, std::string_view key) {
  for (auto it = f.lines.rbegin(); it != f.lines.rend(); ++it) {
    auto [k, v] = split_line(*it);
    if (v && k == key) return v;
  }
  return std::nullopt;
}

}  // namespace varu::game::sync
