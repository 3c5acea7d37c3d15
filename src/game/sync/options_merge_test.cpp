/*
 * Runs the merge functions on small in-memory files and stores. The tests cover the loose
 * comparison, the writing of stored values, the search for changes after a game and the first
 * collection from a file. Most put values straight into the store's maps, which skips the
 * normalising in store_option, and then compare whole maps or rendered text, so an extra entry
 * fails as well as a missing one.
 */
#include "game/sync/options_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varu::game::sync {
namespace {

// All groups are on, so in tests that use this only the never-synced keys are held back.
const SyncGroups kAll{true, true, true, true, true, true};
using Changes = std::vector<std::pair<std::string, std::string>>;

TEST(OptionsMerge, ValuesEqualLoosely) {
  struct Case {
    std::string key, a, b;
    bool want;
  };
  // "inf" and "1e400" don't read as numbers and are equal only byte for byte, so "1e400" and
  // "2e400" differ. " true" isn't trimmed for `fov`, as it is neither a number nor a language. The
  // last row is one rounding step apart near the top of the range.
  const Case cases[] = {
      {"fov", "0.5", "0.50", true},   {"fov", "1", "1.0", true},        {"fov", " 1 ", "1", true},
      {"fov", "true", "false", false}, {"fov", "true", " true", false}, {"fov", "0.5", "0.6", false},
      {"fov", "inf", "inf", true},     {"fov", "1e400", "1e400", true}, {"fov", "1e400", "2e400", false},
      {"lang", "EN_us", " en_US ", true}, {"lang", "en_us", "en_gb", false}, {"lang", "1", "1.0", false},
      {"fov", "1e308", "1.0000000000000002e308", true},
  };
  for (const auto& c : cases) EXPECT_EQ(option_values_equal(c.key, c.a, c.b), c.want) << c.key << " " << c.a << " " << c.b;
}

TEST(OptionsMerge, LanguageFollowsTheFilesCaseForm) {
  struct Case {
    std::string stored;
    std::optional<std::string> current;
    KeybindFormat format;
    std::optional<std::string> want;
  };
  // Capitals in the file's value decide the form, not the keybind format. The format matters only
  // when the file has no language: a legacy file is then left without one. "lojban" has no
  // underscore, so it is written as stored.
  const Case cases[] = {
      {"pt_br", "en_US", KeybindFormat::Modern, "pt_BR"},
      {"pt_br", "en_us", KeybindFormat::Modern, "pt_br"},
      {"pt_br", std::nullopt, KeybindFormat::Modern, "pt_br"},
      {"pt_br", std::nullopt, KeybindFormat::Legacy, std::nullopt},
      {"EN_us", "en_us", KeybindFormat::Modern, "en_us"},
      {"lojban", "en_US", KeybindFormat::Legacy, "lojban"},
  };
  for (const auto& c : cases) {
    // A row without a current language gets an unrelated line instead, so that the file isn't
    // empty but lacks the key.
    OptionsFile file = parse_options_file(c.current ? "lang:" + *c.current + "\n" : "fov:0.5\n");
    SyncedOptions store;
    store.options["lang"] = c.stored;
    auto applied = apply_synced_options(file, store, c.format, kAll);
    // When nothing should be written, the file must still hold what it had before, or nothing.
    EXPECT_EQ(option_value(file, "lang"), c.want ? std::optional<std::string_view>(*c.want) : c.current)
        << c.stored << " " << c.current.value_or("-");
    EXPECT_EQ(applied.contains("lang"), c.want.has_value());
  }
}

TEST(OptionsMerge, ApplyWritesWhatTakesPart) {
  SyncedOptions store;
  // `fullscreen`, `version` and `lastServer` are in the store on purpose: they must not reach the
  // file even with every group on.
  store.options = {{"fov", "0.5"}, {"renderDistance", "12"}, {"fullscreen", "true"}, {"version", "1"},
                   {"lastServer", "x"}, {"gamma", "0.4"}};
  store.keys.modern = {{"key_key.jump", "key.keyboard.space"}};
  store.keys.legacy = {{"key_key.jump", "57"}};
  OptionsFile file = parse_options_file("fov:true\ngamma:0.4\nkey_key.attack:key.mouse.left\n");
  SyncGroups groups = kAll;
  auto applied = apply_synced_options(file, store, KeybindFormat::Modern, groups);
  // fov: the file keeps a bool, so the number isn't written; gamma was
  // already there and still counts; the modern keybind only.
  EXPECT_EQ(applied, (OptionMap{{"gamma", "0.4"}, {"key_key.jump", "key.keyboard.space"}, {"renderDistance", "12"}}));
  // Lines already in the file keep their places. New ones are appended as they are written, plain
  // options first, so renderDistance comes before the keybind.
  EXPECT_EQ(render_options_file(file),
            "fov:true\ngamma:0.4\nkey_key.attack:key.mouse.left\nrenderDistance:12\nkey_key.jump:key.keyboard.space\n");

  // With video off, no video key is written.
  OptionsFile other = parse_options_file("");
  groups.video = false;
  auto few = apply_synced_options(other, store, KeybindFormat::Legacy, groups);
  // The stored plain options that sync are all video keys, so only the keybind is left, taken from
  // the legacy map this time.
  EXPECT_EQ(few, (OptionMap{{"key_key.jump", "57"}}));
}

TEST(OptionsMerge, ChangedAgainstTheSnapshot) {
  struct Case {
    std::string name;
    std::string file;
    OptionMap snapshot;
    OptionMap store;
    Changes want;
  };
  // In "store has it, not written" the snapshot lacks the key but the store holds 0.9, so the
  // file's 0.3 isn't learned. "last line wins" ends in 0.5, which matches the snapshot, so the
  // earlier 0.9 is no change.
  const Case cases[] = {
      {"same number", "fov:0.50\n", {{"fov", "0.5"}}, {{"fov", "0.5"}}, {}},
      {"changed", "fov:0.6\n", {{"fov", "0.5"}}, {{"fov", "0.5"}}, {{"fov", "0.6"}}},
      {"kind changed", "fov:false\n", {{"fov", "0.5"}}, {{"fov", "0.5"}}, {}},
      {"new to the store", "gamma:0.3\n", {}, {}, {{"gamma", "0.3"}}},
      {"store has it, not written", "gamma:0.3\n", {}, {{"gamma", "0.9"}}, {}},
      {"never synced", "fullscreen:true\nversion:3465\n", {}, {}, {}},
      {"last line wins", "fov:0.9\nfov:0.5\n", {{"fov", "0.5"}}, {}, {}},
      {"key order", "b:1\na:2\n", {}, {}, {{"a", "2"}, {"b", "1"}}},
  };
  for (const auto& c : cases) {
    SyncedOptions store;
    store.options = c.store;
    EXPECT_EQ(changed_options(parse_options_file(c.file), c.snapshot, store, KeybindFormat::Modern, kAll), c.want)
        << c.name;
  }
}

TEST(OptionsMerge, KeybindsStayInTheirFormat) {
  SyncedOptions store;
  store.keys.modern = {{"key_key.jump", "key.keyboard.space"}};
  OptionsFile legacy = parse_options_file("key_key.jump:57\n");
  // The store knows this key only in its modern map. The legacy map lacks it, so 57 is reported as
  // new.
  auto changes = changed_options(legacy, {}, store, KeybindFormat::Legacy, kAll);
  ASSERT_EQ(changes, (Changes{{"key_key.jump", "57"}}));
  // Storing the change under the legacy format must leave the modern keybind as it was.
  for (const auto& [k, v] : changes) store_option(store, k, KeybindFormat::Legacy, v);
  EXPECT_EQ(store.keys.legacy, (OptionMap{{"key_key.jump", "57"}}));
  EXPECT_EQ(store.keys.modern, (OptionMap{{"key_key.jump", "key.keyboard.space"}}));

  // `lang` isn't a keybind, so it goes to the plain options whatever format is passed, trimmed and
  // lowercased on the way.
  store_option(store, "lang", KeybindFormat::Modern, " EN_US ");
  EXPECT_EQ(store.options.at("lang"), "en_us");
}

TEST(OptionsMerge, CollectTakesEverySyncedValue) {
  OptionsFile file = parse_options_file("version:3465\nkey_key.jump:57\nfov:0.5\nfullscreen:true\nlastServer:x\n"
                                        "lang:EN_US\nrenderDistance:8\nno colon\n");
  // The format passed in decides which keybind map is filled; collect_options doesn't work it out
  // from the lines.
  auto collected = collect_options(file, KeybindFormat::Legacy);
  EXPECT_EQ(collected.options, (OptionMap{{"fov", "0.5"}, {"lang", "en_us"}, {"renderDistance", "8"}}));
  EXPECT_EQ(collected.keys.legacy, (OptionMap{{"key_key.jump", "57"}}));
  EXPECT_TRUE(collected.keys.modern.empty());
}

}  // namespace
}  // namespace varu::game::sync
