/*
 * Checks the options file functions mostly through tables of inputs and expected results. The
 * first tests parse text, edit it and compare the rendered bytes, so they cover the parser, the
 * edits and the renderer together. The rest call the key, value and version rules directly. On a
 * mismatch most loops print the input, which names the failing row.
 */
#include "game/sync/options_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::game::sync {
namespace {

using Lines = std::vector<std::string>;

TEST(OptionsFile, ParsedAndRenderedBackByteForByte) {
  struct Case {
    std::string text;
    Lines lines;
    bool crlf, final_newline;
  };
  // "a\n" and "a\n\n" differ by one empty line: a final line feed ends the last line and doesn't
  // start a new one. "a\r" loses its carriage return but isn't marked `crlf`, as that needs the
  // full pair.
  const Case cases[] = {
      {"", {}, false, true},
      {"a\r\nb", {"a", "b"}, true, false},
      {"a\r", {"a"}, false, false},
      {"\n", {""}, false, true},
      {"a\n", {"a"}, false, true},
      {"a\n\n", {"a", ""}, false, true},
      {"a:1\r\nb:2\r\n", {"a:1", "b:2"}, true, true},
      // Mixed endings and a lone carriage return inside a line.
      {"a:1\r\nb\rc:2\nd:3", {"a:1", "b\rc:2", "d:3"}, true, false},
      {"no colon here\nx:1\n", {"no colon here", "x:1"}, false, true},
  };
  for (const auto& c : cases) {
    OptionsFile f = parse_options_file(c.text);
    EXPECT_EQ(f.lines, c.lines) << c.text;
    EXPECT_EQ(f.crlf, c.crlf) << c.text;
    EXPECT_EQ(f.final_newline, c.final_newline) << c.text;
    EXPECT_FALSE(f.changed);
  }
  // Untouched files come back as they were; a file of mixed endings takes
  // "\r\n" throughout, and a lone carriage return inside a line stays.
  for (std::string text : {"a:1\r\nb:2", "a:1\nb:2\n", ""})
    EXPECT_EQ(render_options_file(parse_options_file(text)), text);
  EXPECT_EQ(render_options_file(parse_options_file("a:1\r\nb\rc:2\nd:3\n")), "a:1\r\nb\rc:2\r\nd:3\r\n");

  // The text has no final ending, but the edit sets `changed`, so the rendered file gains one, in
  // the "\r\n" style of the rest.
  OptionsFile crlf = parse_options_file("a:1\r\nb:2");
  set_option(crlf, "b", "3");
  EXPECT_EQ(render_options_file(crlf), "a:1\r\nb:3\r\n");

  // A file built up from nothing uses "\n" and keeps the order in which the options were set.
  OptionsFile empty = parse_options_file("");
  set_option(empty, "fov", "0.5");
  set_option(empty, "key_key.jump", "key.keyboard.space");
  EXPECT_EQ(render_options_file(empty), "fov:0.5\nkey_key.jump:key.keyboard.space\n");
}

TEST(OptionsFile, SetOptionRewritesEveryLineOfTheKey) {
  struct Case {
    std::string text, key, value, want;
    bool changed;
  };
  // In the second row the last line already holds 0.9, yet the first is still rewritten and the
  // file counts as changed. In the third both lines match, so nothing changes and the missing
  // final line feed stays missing.
  const Case cases[] = {
      {"fov:0.1\nfov:0.9\n", "fov", "0.5", "fov:0.5\nfov:0.5\n", true},
      {"fov:0.1\nfov:0.9\n", "fov", "0.9", "fov:0.9\nfov:0.9\n", true},
      {"fov:0.9\nfov:0.9", "fov", "0.9", "fov:0.9\nfov:0.9", false},
      {"a:1", "b", "2", "a:1\nb:2\n", true},
      {"fov\nx:1\n", "fov", "1", "fov\nx:1\nfov:1\n", true},  // a line without ":" has no key
      {" fov:1\n", "fov", "1", " fov:1\nfov:1\n", true},
  };
  for (const auto& c : cases) {
    OptionsFile f = parse_options_file(c.text);
    set_option(f, c.key, c.value);
    EXPECT_EQ(render_options_file(f), c.want) << c.text;
    EXPECT_EQ(f.changed, c.changed) << c.text;
  }
}

TEST(OptionsFile, DataVersionLines) {
  // " version" with a leading space is another key, while blanks around the value are trimmed, as
  // in " -7 ". Twenty nines exceed the signed 64-bit range. In the two-line rows only the second
  // line decides.
  const std::pair<std::string, bool> cases[] = {
      {"version:3465", true},     {" version:3465", false}, {"version:", false},
      {"version:+", false},       {"version:34a", false},   {"version:99999999999999999999", false},
      {"version:1\nversion:x", false}, {"version:x\nversion: -7 ", true}, {"lang:en_us", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(has_data_version(parse_options_file(text)), want) << text;

  // The inserted line goes first, and has_data_version then finds it as the only one.
  OptionsFile f = parse_options_file("fov:0.5\n");
  insert_data_version(f, 3953);
  EXPECT_EQ(render_options_file(f), "version:3953\nfov:0.5\n");
  EXPECT_TRUE(has_data_version(f));
}

TEST(OptionsKeys, SyncedKeysAndCategories) {
  for (std::string_view key : {"", "version", "lastServer", "fullscreen", "resourcePacks", "overrideWidth",
                               "overrideHeight", "startedCleanly", "onboardAccessibility", "incompatibleResourcePacks"})
    EXPECT_FALSE(is_synced_option(key)) << key;
  // These differ from the listed keys only by case or a leading space, or aren't listed at all;
  // either way they sync.
  for (std::string_view key : {"resourcepacks", "fov", "lang", "key_key.jump", " version"})
    EXPECT_TRUE(is_synced_option(key)) << key;

  // "key_" alone already matches the keybind prefix, but "key" lacks the underscore. "Chat" and "
  // fov" show that neither case nor blanks are forgiven.
  const std::pair<std::string, OptionCategory> cases[] = {
      {"key_key.jump", OptionCategory::Controls},
      {"key_", OptionCategory::Controls},
      {"key", OptionCategory::Other},
      {"mouseSensitivity", OptionCategory::Controls},
      {"soundCategory_music", OptionCategory::Audio},
      {"musicToast", OptionCategory::Audio},
      {"chatScale", OptionCategory::Chat},
      {"chat", OptionCategory::Chat},
      {"Chat", OptionCategory::Other},
      {"reducedDebugInfo", OptionCategory::Chat},
      {"narrator", OptionCategory::Accessibility},
      {"fov", OptionCategory::Video},
      {"allowBlockAlternatives", OptionCategory::Video},
      {" fov", OptionCategory::Other},
      {"lang", OptionCategory::Other},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(option_category_of(key), want) << key;
}

TEST(OptionsKeys, ValueKinds) {
  // "1e-400" is too small for a double and reads as zero, so it is a number; "1e400" is too large
  // and isn't. "True" fails the exact test for a bool. The last row is wrapped in no-break spaces,
  // which the Unicode trim removes.
  const std::pair<std::string, OptionValueKind> cases[] = {
      {" true ", OptionValueKind::Bool},   {"True", OptionValueKind::Other},     {"false", OptionValueKind::Bool},
      {"0.5", OptionValueKind::Number},    {"-3e2", OptionValueKind::Number},    {"+1.", OptionValueKind::Number},
      {".5", OptionValueKind::Number},     {"1e-400", OptionValueKind::Number},  {"1e400", OptionValueKind::Other},
      {"inf", OptionValueKind::Other},     {"NaN", OptionValueKind::Other},      {"1e", OptionValueKind::Other},
      {".", OptionValueKind::Other},       {"0x10", OptionValueKind::Other},     {"\"x", OptionValueKind::String},
      {"[]", OptionValueKind::List},       {"", OptionValueKind::Other},         {"   ", OptionValueKind::Other},
      {"en_us", OptionValueKind::Other},   {"\u00a01\u00a0", OptionValueKind::Number},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(option_value_kind(value), want) << value;
}

TEST(OptionsKeys, KeybindFormatOfTheLines) {
  struct Case {
    Lines lines;
    std::optional<KeybindFormat> want;
  };
  // An empty value and one of twenty nines both fail to read as a 64-bit whole number, so they
  // count as Modern. A leading space before "key_" hides the line from the search, which leaves no
  // format at all.
  const Case cases[] = {
      {{"version:3465", "key_key.attack:key.mouse.left"}, KeybindFormat::Modern},
      {{"key_key.attack:-100"}, KeybindFormat::Legacy},
      {{"key_key.attack:" + std::string(20, '9')}, KeybindFormat::Modern},
      {{"key_key.attack:"}, KeybindFormat::Modern},
      {{"key_key.attack: 57 ", "key_key.use:key.mouse.right"}, KeybindFormat::Legacy},  // only the first counts
      {{"key_key.attack", "key_key.use:-99"}, KeybindFormat::Legacy},                   // no colon: skipped
      {{" key_key.attack:5"}, std::nullopt},
      {{"fov:0.5", "lang:en_us"}, std::nullopt},
  };
  // at(0) labels a failure with the row's first line, so each row needs at least one line.
  for (const auto& c : cases) EXPECT_EQ(keybind_format(c.lines), c.want) << c.lines.at(0);
}

TEST(OptionsKeys, LegacyKeybindVersions) {
  // The pairs 1.12/1.13 and 17w42a/17w43a pin both sides of the switch. "1.+5" and "17w+4a" are
  // read with the plus as a sign, giving minor 5 and week 4. "+w01a" has no year, so it falls
  // through to the release rules and is legacy because its major part isn't a number.
  const std::pair<std::string, bool> cases[] = {
      {"1.12.2", true},   {"1.13", false},     {"1.8.9", true},     {"1", false},        {"1.RV-Pre1", false},
      {"17w42a", true},   {"17w43a", false},   {"16w50a", true},    {"24w14a", false},   {"b1.7.3", true},
      {"rd-132211", true}, {"2.0", false},     {"", true},          {"1.20.4 ", false},  {"1.", false},
      {"1.+5", true},     {"+w01a", true},     {"17w+4a", true},    {"1.0", true},       {"-1", true},
      {"1.12-pre1", true}, {"1.14 Pre-Release 1", false},
  };
  for (const auto& [version, want] : cases) EXPECT_EQ(uses_legacy_keybinds(version), want) << version;
}

}  // namespace
}  // namespace varu::game::sync
