/*
 * Checks content_health through the dispatcher, with mod jars written straight into an instance's
 * mods folder. A vanilla instance shows the unchecked answer, a Fabric one the checked answer with
 * and without a problem.
 */
#include "app/commands/content/content_health_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/content/open_target.h"

namespace varu::app {
namespace {

using content::testing::fabric_mod_json;
using content::testing::write_jar;

class ContentHealthCommand : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    serve_installs();
  }
  // Resolves the instance's target, so the instance has to be added before this is called.
  std::filesystem::path mods_of(const std::string& id) { return content_target(id).game_dir / "mods"; }
};

TEST_F(ContentHealthCommand, VanillaIsUncheckedEvenWithJars) {
  add_instance("v");
  // This jar would be a problem on a Fabric instance, as its dependency is absent, so an empty
  // problem list shows that it wasn't considered.
  write_jar(mods_of("v") / "a.jar", {{"fabric.mod.json", fabric_mod_json("a", "1.0", R"(,"depends":{"gone":"*"})")}});
  auto r = call("content_health", {{"instanceId", "v"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"checked":false,"ok":false,"problems":[],"warnings":[]})");
  // Two levels up from mods is the folder that holds .varu; no index may have been written there.
  EXPECT_FALSE(std::filesystem::exists(mods_of("v").parent_path().parent_path() / ".varu/content.json"));
}

TEST_F(ContentHealthCommand, FabricInstanceChecked) {
  add_instance("f", game::new_instance_config("f", "1.21", {.kind = game::Loader::Fabric}));
  // With no mods at all the answer is checked and ok, unlike the vanilla one.
  auto empty = call("content_health", {{"instanceId", "f"}});
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.text, R"({"checked":true,"ok":true,"problems":[],"warnings":[]})");

  // "gone" is required in any version and isn't installed, which makes exactly one problem.
  write_jar(mods_of("f") / "a.jar", {{"fabric.mod.json", fabric_mod_json("a", "1.0", R"(,"depends":{"gone":"*"})")}});
  auto broken = call("content_health", {{"instanceId", "f"}});
  ASSERT_TRUE(broken.ok) << broken.text;
  EXPECT_EQ(broken.value["checked"], true);
  EXPECT_EQ(broken.value["ok"], false);
  ASSERT_EQ(broken.value["problems"].size(), 1u) << broken.text;
  EXPECT_EQ(broken.value["problems"][0]["dependency"], "gone");
  // Compared as text because the order of the keys is part of what is pinned.
  EXPECT_TRUE(broken.text.starts_with(R"({"checked":true,"ok":false,"problems":[{"code":"needs")")) << broken.text;

  EXPECT_EQ(call("content_health", {{"instanceId", "nope"}}).code(), "instance_not_found");
  // Without instanceId the reply is a plain string, not an error object with a code.
  EXPECT_TRUE(call("content_health").value.is_string());
}

}  // namespace
}  // namespace varu::app
