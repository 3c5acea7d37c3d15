// The loopback services the real-window flows run against: the game's
// metadata service holding one version whose main class is the fake game,
// and the sign-in services.
// Prints one JSON line with the addresses, the version and the JDK's java,
// then serves until its standard input closes.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/util/hash.h"
#include "tests/support/fake_game.h"
#include "tests/support/fake_mojang.h"
#include "tests/support/fake_signin.h"

namespace {

using nlohmann::ordered_json;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main() {
  auto java = varu::testing::fake_game_java();
  auto jar = varu::testing::fake_game_jar();
  if (!java || !jar) {
    std::cerr << "no JDK 17 to build the fake game\n";
    return 2;
  }
  varu::testing::FakeMojang mojang;
  const std::string id = "1.21.4";
  const auto& v = mojang.add_version({.id = id, .libraries = 2, .assets = 3});

  // The generated document, with the fake game's main class, arguments and
  // Java, and the fake game's jar served as the client.
  const std::string client = read_file(*jar);
  ordered_json doc = ordered_json::parse(v.document);
  const ordered_json game = ordered_json::parse(varu::testing::fake_game_version_json(id, true));
  doc["mainClass"] = game["mainClass"];
  doc["javaVersion"] = game["javaVersion"];
  doc["arguments"] = game["arguments"];
  doc.erase("minecraftArguments");
  doc["downloads"]["client"] = {{"sha1", varu::core::sha1_hex(client)}, {"size", client.size()}, {"url", v.client->url}};
  const std::string text = doc.dump();
  mojang.set_body(v.json.path, text);
  mojang.set_manifest_sha1(id, varu::core::sha1_hex(text));
  mojang.set_body(v.client->path, client);

  varu::testing::FakeSignIn signin;
  ordered_json out = {{"meta", mojang.base_url()},
                      {"libraries", mojang.libraries_url()},
                      {"assets", mojang.assets_url()},
                      {"version", id},
                      {"java", java->string()},
                      {"microsoft", signin.microsoft_base()},
                      {"xbox", signin.xbox_base()},
                      {"xsts", signin.xsts_base()},
                      {"minecraft", signin.minecraft_base()},
                      {"session", signin.session_base()},
                      {"authorizationCode", signin.authorization_code},
                      {"profileName", signin.profile_name}};
  std::cout << out.dump() << std::endl;
  // Serves until the test closes the pipe.
  for (int c; (c = std::getchar()) != EOF;) {
  }
  return 0;
}
