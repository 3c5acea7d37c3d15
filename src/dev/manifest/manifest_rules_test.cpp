/*
 * Runs the manifest text rules over small tables of inputs and compares exact results, problem
 * texts included. Rows sit on the edges of each rule, such as length limits, unclosed braces and
 * input with nothing to keep, so rewording a message or shifting a limit fails here.
 */
#include "dev/manifest/manifest_rules.h"

#include <gtest/gtest.h>

#include "core/command_error.h"

#include <string>
#include <vector>

namespace varu::dev {
namespace {

TEST(ManifestRules, NameRule) {
  // The 64-letter name sits exactly on the length limit; its 65-letter neighbour is in the refused
  // list below.
  for (const std::string& ok : std::vector<std::string>{"build", "build.all", "a-b_c", "x", std::string(64, 'a'), "A1"})
    EXPECT_TRUE(valid_manifest_name(ok)) << ok;
  // "bäd" and "ünï" fail because the rule looks at single bytes, and the UTF-8 bytes of "ä", "ü"
  // and "ï" are not ASCII letters.
  for (const std::string& bad :
       std::vector<std::string>{"", ".build", std::string(65, 'a'), "bäd", "a b", "a/b", "ünï"})
    EXPECT_FALSE(valid_manifest_name(bad)) << bad;
}

TEST(ManifestRules, IdsFromFolderNames) {
  struct Case {
    std::string name, id;
  };
  // In "Über 2" the "Ü" adds no dash because nothing has been kept yet; the space later does,
  // giving "ber-2".
  const std::vector<Case> cases = {
      {"My Project!", "my-project"},
      {"---", "workspace"},
      {"", "workspace"},
      {"a__b", "a-b"},
      {"Über 2", "ber-2"},
      {std::string(70, 'x'), std::string(70, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace_slug(c.name), c.id) << c.name;
  // A 70-letter id is made, and fails the name rule afterwards.
  EXPECT_FALSE(valid_manifest_name(workspace_slug(std::string(70, 'x'))));
}

TEST(ManifestRules, Placeholders) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(template_placeholders("--x={a}-{id}"), (Names{"a", "id"}));
  EXPECT_EQ(template_placeholders("{{literal}}"), Names{});
  EXPECT_EQ(template_placeholders("{}"), Names{""});
  // The brace is the last character, so the name is the empty rest of the text, and it still
  // counts as one placeholder.
  EXPECT_EQ(template_placeholders("end{"), Names{""});
  EXPECT_EQ(template_placeholders("{open"), Names{"open"});
  EXPECT_EQ(template_placeholders("a}b{c}"), Names{"c"});
}

TEST(ManifestRules, GlobCheck) {
  EXPECT_EQ(check_glob("deploy.projects", "plugins/*"), std::nullopt);
  // The part after the label and pattern comes from the glob compiler, so a change of its wording
  // shows up here.
  EXPECT_EQ(check_glob("deploy.projects", "a**"),
            "deploy.projects \"a**\": Pattern syntax error near position 0: recursive wildcards must form a single "
            "path component");
}

TEST(ManifestRules, RenderTemplate) {
  // The value of `v` itself looks like a placeholder; the "{v}" row expects it back unchanged,
  // which shows that values are not rendered a second time.
  const std::map<std::string, std::string> values{{"port", "25566"}, {"v", "{port}"}, {"", "E"}};
  for (const auto& [text, rendered] :
       std::vector<std::pair<std::string, std::string>>{{"--port={port}", "--port=25566"},
                                                        {"{{id}}", "{id}"},
                                                        {"a}b", "a}b"},
                                                        {"{v}", "{port}"},
                                                        {"{}", "E"},
                                                        {"x{", "xE"},
                                                        {"}}{{", "}{"}}) {
    // The assertion stops the test before `*r` would be read from a failed result.
    auto r = render_template(text, values);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, rendered) << text;
  }
  // Rendering stops at the first name without a value, so the unclosed "{port" after it plays no
  // part in the message.
  auto missing = render_template("-t {target} {port", values);
  ASSERT_FALSE(missing);
  EXPECT_EQ(core::error_code(missing.error()), "invalid_input");
  EXPECT_EQ(core::error_user_message(missing.error()), "No value for {target}.");
}

}  // namespace
}  // namespace varu::dev
