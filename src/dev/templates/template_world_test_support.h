// The loopback world the template tests and the template benchmark install
// from, without a test framework: a game state's install rig with the fake
// metadata, Fabric meta serving Fabric 0.16.10 for 1.21.4, and Modrinth with
// its file host, where each served project has one Fabric 1.21.4 version
// whose file is the jar "{slug}.jar".
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "core/http/factories.h"
#include "dev/templates/template_services.h"
#include "tests/support/fake_game.h"
#include "tests/support/fake_install.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_modrinth.h"

namespace varu::dev::testing {

class TemplateWorld {
 public:
  explicit TemplateWorld(varu::testing::FakeModrinth& modrinth) : modrinth_(modrinth) {}

  varu::testing::InstallRig rig;
  varu::testing::FakeLoaders loaders;
  content::testing::FakeCdn cdn;

  // Minecraft 1.21.4 (with `client_jar` as its client jar when given) and
  // Fabric 0.16.10 for it, installed through the rig's loader services.
  void serve_fabric_game(std::optional<std::string> client_jar = std::nullopt) {
    rig.services.loaders.http = &rig.http;
    rig.services.loaders.fabric_meta = loaders.fabric_base();
    rig.mojang.add_version({.id = "1.21.4", .libraries = 1, .assets = 1, .client_jar = std::move(client_jar)});
    const auto& profile = rig.mojang.add_version(
        {.id = "fabric-loader-0.16.10-1.21.4", .libraries = 1, .inherits_from = "1.21.4", .in_manifest = false});
    loaders.fabric_loaders("1.21.4", {{"0.16.10", true, std::nullopt}});
    loaders.fabric_profile("1.21.4", "0.16.10",
                           varu::testing::Reply{.body = profile.document, .content_type = "application/json"});
  }

  // The stand-in game of test clients: Minecraft `minecraft` whose client
  // jar is the fake game jar and whose main class (and its Fabric 0.16.10
  // profile's) is FakeClient, with quick play; the projects served later
  // are for that version. False without a JDK to build the jar.
  bool serve_fake_client_game(const std::string& minecraft = "1.20.4") {
    const auto jar = varu::testing::fake_game_jar();
    if (!jar) return false;
    minecraft_ = minecraft;
    rig.services.loaders.http = &rig.http;
    rig.services.loaders.fabric_meta = loaders.fabric_base();
    rig.mojang.add_version({.id = minecraft, .libraries = 1, .assets = 1,
                            .client_jar = varu::testing::TempDir::read(*jar),
                            .main_class = varu::testing::kFakeClientMainClass, .quick_play = true});
    const auto& profile = rig.mojang.add_version({.id = "fabric-loader-0.16.10-" + minecraft, .libraries = 1,
                                                  .inherits_from = minecraft, .in_manifest = false,
                                                  .main_class = varu::testing::kFakeClientMainClass});
    loaders.fabric_loaders(minecraft, {{"0.16.10", true, std::nullopt}});
    loaders.fabric_profile(minecraft, "0.16.10",
                           varu::testing::Reply{.body = profile.document, .content_type = "application/json"});
    return true;
  }

  // What a dev host's game services are made from, over this world's fakes
  // (a metadata cache of its own in the rig's folder).
  GameServiceParts service_parts() {
    core::Endpoints endpoints = rig.services.endpoints;
    endpoints.set(core::Endpoint::FabricMeta, loaders.server().url("/fabric"))
        .set(core::Endpoint::ModrinthApi, modrinth_.api_root())
        .set(core::Endpoint::ModrinthCdn, cdn.server.url());
    GameServiceParts parts{
        .http = core::Http{core::loopback_http_client(), rig.dir / "meta2"},
        .downloader = std::make_shared<core::Downloader>(content::testing::quick_downloader()),
        .endpoints = endpoints,
        .probes = std::make_shared<game::java::ProbeCache>(rig.paths.cache_dir() / "java-probes.json")};
    parts.java_urls.mojang_meta = rig.mojang.base_url();
    return parts;
  }

  // A project whose one Fabric version (1.21.4, or the stand-in game's) is the jar "{slug}.jar"; its
  // id is the slug unless one is given (as a manifest's set names it).
  void serve(const std::string& slug, const std::optional<std::string>& project_id = std::nullopt) {
    const std::string id = project_id.value_or(slug);
    modrinth_.add_project(id, slug, nlohmann::json{{"id", id}, {"slug", slug}, {"title", slug}}.dump());
    content::testing::FakeVersion v{.id = slug + "-v", .project = id, .game_versions = {minecraft_}};
    const std::string bytes = content::testing::jar_bytes(
        rig.dir.path() / ("scratch" + std::to_string(jars_++) + ".jar"),
        {{"fabric.mod.json", content::testing::fabric_mod_json(slug + "_mod", "1.0")}});
    v.files = {cdn.serve({.filename = slug + ".jar", .bytes = bytes})};
    content::testing::serve_versions(modrinth_, id, {v});
    if (id != slug) content::testing::serve_versions(modrinth_, slug, {v});
  }

 private:
  varu::testing::FakeModrinth& modrinth_;
  std::string minecraft_ = "1.21.4";
  int jars_ = 0;
};

}  // namespace varu::dev::testing
