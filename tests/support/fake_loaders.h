// Loopback fakes of the mod loader services on one HTTP server: the Fabric
// meta API v2 (under /fabric/v2), the Quilt meta API v3 (under /quilt/v3),
// Forge's maven (/forge), NeoForge's releases repository
// (/neoforge/releases) and Forge's files service (/files). Tests fill in the
// documents; everything else answers 404.
//
//   varu::testing::FakeLoaders loaders;
//   loaders.fabric_loaders("1.21.4", {{"0.16.10", true, "1.21.4"}});
//   // base URLs: loaders.fabric_base(), quilt_base(), forge_maven(), ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

struct FakeFabricLoader {
  std::string version;
  std::optional<bool> stable;               // absent: the key is left out
  std::optional<std::string> intermediary;  // absent: the key is left out
};

class FakeLoaders {
 public:
  FakeLoaders() = default;

  HttpServer& server() { return server_; }

  std::string fabric_base() const { return server_.url("/fabric/v2"); }
  std::string quilt_base() const { return server_.url("/quilt/v3"); }
  std::string forge_maven() const { return server_.url("/forge"); }
  std::string neoforge_maven() const { return server_.url("/neoforge/releases"); }
  std::string forge_files() const { return server_.url("/files"); }

  // The loader list of a Minecraft version, as JSON built from the entries.
  void fabric_loaders(std::string_view minecraft, const std::vector<FakeFabricLoader>& loaders);
  void quilt_loaders(std::string_view minecraft, const std::vector<std::string>& versions);
  // Fabric's installer list (/versions/installer) from the entries (their
  // `intermediary` is not used).
  void fabric_installers(const std::vector<FakeFabricLoader>& installers);
  // The server launcher jar of a version with a loader and an installer.
  void fabric_server_jar(std::string_view minecraft, std::string_view loader, std::string_view installer,
                         std::string bytes);
  // Any answer for a list or profile path (a failing status, a broken body).
  void fabric_list_reply(std::string_view minecraft, Reply reply);
  void quilt_list_reply(std::string_view minecraft, Reply reply);
  void fabric_profile(std::string_view minecraft, std::string_view loader, Reply reply);
  void quilt_profile(std::string_view minecraft, std::string_view loader, Reply reply);

  // maven-metadata.xml listing the versions (Forge's net/minecraftforge/forge;
  // NeoForge's net/neoforged/<artifact>).
  void forge_metadata(const std::vector<std::string>& versions);
  void neoforge_metadata(std::string_view artifact, const std::vector<std::string>& versions);
  void forge_metadata_reply(Reply reply);
  void promotions(Reply reply);

  // A file on the server (an installer jar, a library), with a ".sha1" side
  // file holding `sha1` when one is given.
  void maven_file(std::string_view repository_path, std::string bytes, std::optional<std::string> sha1 = {});

  // The paths a request went to (under the server), in order.
  std::vector<std::string> paths() const;

  static std::string metadata_xml(const std::vector<std::string>& versions);

 private:
  HttpServer server_;
};

}  // namespace varu::testing
