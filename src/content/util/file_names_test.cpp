/*
 * Pins which reason a refused file name gets, and the folder names, keys and suffix handling. The
 * reasons are compared as full texts, so rewording one in the code fails here.
 */
#include "content/util/file_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varu::content {
namespace {

TEST(ContentFileName, RefusesWithTheFirstFailingReason) {
  const std::string sep = "separator, colon or control character";
  const std::string dot = "component ends with a dot or a space";
  const std::string win = "reserved Windows name";
  const std::string empty = "empty, . or .. component";
  // An empty optional means accepted. "..." is neither "." nor "..", so it falls through to the
  // trailing dot rule, and "console.jar" passes because the whole stem must match a device name.
  const struct {
    std::string name;
    std::optional<std::string> reason;
  } cases[] = {
      {"", empty},           {".", empty},          {"..", empty},       {"...", dot},
      {"mods/a.jar", sep},   {"a:b", sep},          {"a\tb", sep},       {"a\xC2\x85z", sep},
      {"back\\slash", sep},  {"name.", dot},        {"name ", dot},      {"CoN.jar", win},
      {"LPT9", win},         {"Nul", win},          {"lpt3.tar.gz", win}, {"com0", std::nullopt},
      {"con1", std::nullopt}, {".con", std::nullopt}, {"console.jar", std::nullopt},
      {".hidden", std::nullopt}, {"sodium*?.jar", std::nullopt}, {"\xC3\xA9t\xC3\xA9.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = content_file_name_ok(c.name);
    // The view is copied into a string so that both sides have the same optional type.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.reason) << c.name;
  }
}

TEST(ContentFolders, NamesKeysAndJsonNames) {
  EXPECT_EQ(content_folder_from_name("resourcepacks"), ContentFolder::ResourcePacks);
  EXPECT_EQ(content_folder_from_name("Mods"), std::nullopt);
  EXPECT_EQ(content_index_key(ContentFolder::Mods, "a.jar.disabled"), "mods/a.jar.disabled");
  EXPECT_EQ(content_folder_json_name(ContentFolder::ShaderPacks), "shaderpack");
  // A round trip over all folders catches a name table whose order no longer allows the way back.
  for (ContentFolder f : kContentFolders) EXPECT_EQ(content_folder_from_name(content_folder_name(f)), f);
  EXPECT_EQ(without_disabled_suffix("a.jar.disabled"), "a.jar");
  // A name that is nothing but the suffix becomes empty.
  EXPECT_EQ(without_disabled_suffix(".disabled"), "");
  EXPECT_EQ(without_disabled_suffix("a.jar"), "a.jar");
}

}  // namespace
}  // namespace varu::content
