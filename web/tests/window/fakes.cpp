// The loopback services the real-window flows run against: the game's
// metadata service holding one version whose main class is the fake game,
// the sign-in services with a player's skin and cape textures, the Fabric
// meta service with one loader for that version, Forge's maven and files
// service with one build for it (its installer runs a real processor),
// Modrinth's API and file host with two Fabric mods and a Fabric modpack for
// that version, found by a search for modpacks, whose 2.0 is the update of
// 1.0 (and a .mrpack file whose mod comes from another host), the
// Minetric server directory with three servers, the maker's service API
// taking one feedback report (then refusing more for five minutes) with no
// polls, the maker's account and catalogue service (a Discord account, two
// games and one news item), the log-paste service, the maker's downloads with security rules
// signed by a test key of the fakes' own (a warning for Fabric instances)
// and a newer launcher release and varu command signed with another test
// key, and, when asked, PaperMC's Fill serving the fake dev server as Paper
// and the Java runtimes.
//
//   varu_window_fakes [--java=mojang|adoptium] [--rate=<bytes per second>] [--paper] [--clients]
//
// --java=mojang serves Mojang's runtime index with a runtime for the
// version's Java component; --java=adoptium serves an index without one and
// an Adoptium archive instead. Either runtime's `java` hands over to the
// JDK's. Without it the index isn't there, as for a computer offline.
// --rate sends every file of the metadata service at that speed, and the
// version then holds one large asset, so its install takes a few seconds.
// --paper puts the fake dev server on Fill as Paper's build of the version
// (Fill answers nothing without it), and names its jar as "devServerJar".
// --clients adds the stand-in game of test clients: Minecraft
// "clientVersion" (out of the manifest's latest) whose main class, and its
// Fabric profile's, is FakeClient, with quick play; Modrinth's fabric-api
// and fabric-language-kotlin for it (Kotlin's download held back until
// "/fake/release-client-mods" on the file host); the fake dev server as
// Paper's build of it on Fill; and a Steward client jar for it
// ("stewardClientJar").
//
// Prints one JSON line with the addresses, the version and the JDK's java,
// then serves until its standard input closes or SIGTERM or SIGINT comes
// (run by hand); either way it removes the folders it made.
//
//   varu_window_fakes --mmc-root=<folder>
//
// lays out a MultiMC launcher root in that folder instead (two instances of
// the fakes' version, one with a world and thousands of files to copy)
// and ends.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "auth/png_test_support.h"
#include "base/base64.h"
#include "content/content/install_test_support.h"
#include "content/mrpack/mrpack_test_support.h"
#include "core/security/build_keys.h"
#include "core/sys.h"
#include "dev/machine/cli.h"
#include "core/util/hash.h"
#include "game/forge/processor_test_support.h"
#include "game/zip_test_support.h"
#include "tests/support/fake_adoptium.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_fill.h"
#include "tests/support/fake_game.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_log_paste.h"
#include "tests/support/fake_minetric.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/fake_mojang.h"
#include "tests/support/fake_mojang_runtime.h"
#include "tests/support/fake_service_signing.h"
#include "tests/support/fake_signin.h"
#include "tests/support/fake_varu_service.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/minisign_peer.h"

namespace {

using nlohmann::ordered_json;
using varu::testing::Reply;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string base64(std::string_view text) {
  return varu::base::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A skin texture in two colours (face and the rest), so its picture shows.
std::string skin_png(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  varu::auth::testing::PngSpec spec;
  spec.pixel = [=](std::uint32_t x, std::uint32_t y) -> std::vector<std::uint16_t> {
    if (x >= 8 && x < 16 && y >= 8 && y < 16) return {230, 190, 150, 255};
    return {r, g, b, 255};
  };
  return varu::auth::testing::encode_png(spec);
}

// A cape texture: 64×32, its back in one colour.
std::string cape_png() {
  varu::auth::testing::PngSpec spec;
  spec.height = 32;
  spec.pixel = [](std::uint32_t, std::uint32_t) -> std::vector<std::uint16_t> { return {180, 30, 40, 255}; };
  return varu::auth::testing::encode_png(spec);
}

// The version the metadata service holds.
const std::string kVersion = "1.21.4";
// The stand-in game of test clients' version (--clients): the version the
// fake dev server's game port speaks.
const std::string kClientVersion = "1.20.4";

struct Options {
  std::string java;  // "", "mojang" or "adoptium"
  std::size_t rate = 0;
  std::string mmc_root;
  bool paper = false;
  bool clients = false;
};

// A MultiMC root with two instances of the served version: "Stone Age",
// whose game folder holds a world of 4 MiB and 20000 small files, and "Sand
// Age", nearly empty.
void write_mmc_root(const std::filesystem::path& root) {
  namespace t = varu::testing;
  t::write_mmc_root(root, "multimc.cfg", "InstanceDir=instances\n");
  const std::string pack = t::mmc_pack_json({{.uid = "net.minecraft", .version = kVersion}});
  const auto stone = t::write_mmc_instance(root / "instances", "stone", "name=Stone Age\n", pack);
  t::write_level_dat(stone / ".minecraft/saves/Quarry/level.dat", kVersion, 1'700'000'000'000);
  std::mt19937 random(7);
  for (int i = 0; i < 4; ++i) {
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    t::put_file(stone / ".minecraft/saves/Quarry/region" / ("r." + std::to_string(i) + ".0.mca"), bytes);
  }
  // Many small files, so the copy lasts several beats of the task's
  // progress even on a fast, quiet machine (two thousand could all be copied
  // within one beat, and the copy's stage never pushed).
  const std::string small(512, 'x');
  for (int i = 0; i < 20000; ++i)
    t::put_file(stone / ".minecraft/config/many" / std::to_string(i / 100) / (std::to_string(i) + ".txt"), small);
  t::put_file(stone / ".minecraft/options.txt", "lang:en_us\n");
  t::write_mmc_instance(root / "instances", "sand", "name=Sand Age\n", pack);
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--java=mojang" || a == "--java=adoptium") {
      o.java = std::string(a.substr(7));
    } else if (a.starts_with("--mmc-root=") && a.size() > 11) {
      o.mmc_root = std::string(a.substr(11));
    } else if (a == "--paper") {
      o.paper = true;
    } else if (a == "--clients") {
      o.clients = true;
    } else if (a.starts_with("--rate=")) {
      o.rate = std::strtoull(std::string(a.substr(7)).c_str(), nullptr, 10);
      if (o.rate == 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The write end of the pipe that SIGTERM and SIGINT wake the serving loop
// through; -1 before the handlers are in.
int g_stop_write = -1;

// SIGTERM and SIGINT end the serving as the input's end does, so that the
// run's folders go with the rest; the handler only writes a byte.
int watch_stop_signals() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_stop_write = p[1];
  struct sigaction action {};
  action.sa_handler = +[](int) {
    const int saved = errno;
    const char byte = 's';
    (void)!::write(g_stop_write, &byte, 1);
    errno = saved;
  };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return p[0];
}

// Returns once standard input has closed or a stop signal came.
void serve_until_stopped(int stop) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, stop >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stop >= 0 && fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: varu_window_fakes [--java=mojang|adoptium] [--rate=<bytes per second>] [--paper] [--clients] | "
                 "--mmc-root=<folder>\n";
    return 2;
  }
  if (!options->mmc_root.empty()) {
    write_mmc_root(options->mmc_root);
    return 0;
  }
  const int stop = watch_stop_signals();
  auto java = varu::testing::fake_game_java();
  auto jar = varu::testing::fake_game_jar();
  if (!java || !jar) {
    std::cerr << "no JDK 17 to build the fake game\n";
    return 2;
  }
  varu::testing::FakeMojang mojang;
  const std::string& id = kVersion;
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
  mojang.set_body(v.client->path, client);

  if (options->rate) {
    // One large asset, its bytes random so no compression shortens them:
    // about five seconds at the given speed.
    std::mt19937 random(34);
    std::string big(options->rate * 5, '\0');
    for (char& c : big) c = static_cast<char>(random());
    const std::string hash = varu::core::sha1_hex(big);
    const std::string object = "/assets/" + hash.substr(0, 2) + "/" + hash;
    mojang.set_body(object, big);
    ordered_json index = ordered_json::parse(v.asset_index->bytes);
    index["objects"]["minecraft/sounds/large.ogg"] = {{"hash", hash}, {"size", big.size()}};
    const std::string index_text = index.dump();
    mojang.set_body(v.asset_index->path, index_text);
    doc["assetIndex"]["sha1"] = varu::core::sha1_hex(index_text);
    doc["assetIndex"]["size"] = index_text.size();
    doc["assetIndex"]["totalSize"] = doc["assetIndex"]["totalSize"].get<std::uint64_t>() + big.size();
    mojang.set_rate(options->rate);
  }
  const std::string text = doc.dump();
  mojang.set_body(v.json.path, text);
  mojang.set_manifest_sha1(id, varu::core::sha1_hex(text));

  // The Java runtimes: a `java` that hands over to the JDK's, so the start
  // check and the game run for real; the game's report names the runtime.
  const std::string wrapper = "#!/bin/sh\nFLOW_JAVA=" + options->java + "\nexport FLOW_JAVA\nexec '" + java->string() + "' \"$@\"\n";
  varu::testing::FakeMojangRuntime runtimes;
  varu::testing::FakeAdoptium adoptium;
  if (options->java == "mojang") {
    runtimes.publish("linux", game["javaVersion"]["component"].get<std::string>(), "17.0.9",
                     {{.path = "bin", .type = "directory"}, {.path = "bin/java", .content = wrapper, .executable = true}});
  } else if (options->java == "adoptium") {
    runtimes.publish("mac-os", game["javaVersion"]["component"].get<std::string>(), "17.0.9",
                     {{.path = "bin/java", .content = wrapper, .executable = true}});
    adoptium.publish(17, "jdk-17.0.9+9",
                     varu::testing::make_tar_gz({{.path = "jdk-17.0.9+9-jre/bin/java", .content = wrapper, .mode = 0755}}),
                     "OpenJDK17U-jre_x64_linux_hotspot.tar.gz");
  }
  if (!options->java.empty()) mojang.set_body(runtimes.index_path(), runtimes.index_json());

  // Fabric: one stable loader for the version, whose profile adds two
  // libraries and starts the fake game too.
  varu::testing::FakeLoaders loaders;
  const std::string fabric_loader = "0.16.10";
  loaders.fabric_loaders(id, {{fabric_loader, true, id}});
  const auto& profile = mojang.add_version(
      {.id = "fabric-loader-" + fabric_loader + "-" + id, .libraries = 2, .inherits_from = id, .in_manifest = false});
  ordered_json fabric = ordered_json::parse(profile.document);
  fabric["mainClass"] = game["mainClass"];
  fabric["arguments"] = {{"game", ordered_json::array()}, {"jvm", ordered_json::array()}};
  loaders.fabric_profile(id, fabric_loader, Reply{.body = fabric.dump(), .content_type = "application/json"});

  // Modrinth: two Fabric mods for the version, found by any search, each
  // with versions 1.0 and 1.1 whose jars (without metadata of their own, so
  // the launcher names them by their projects) lie on the file host, and
  // 1.1 as the update of 1.0. The file host cuts every download of Dim
  // Lanterns 1.1 short.
  varu::testing::FakeModrinth modrinth;
  varu::content::testing::FakeCdn cdn;
  ordered_json hits = ordered_json::array();
  const auto add_mod = [&](const std::string& mod, const std::string& slug, const std::string& title, bool cut_update) {
    modrinth.add_project(mod, slug,
                         ordered_json{{"id", mod},
                                      {"slug", slug},
                                      {"project_type", "mod"},
                                      {"title", title},
                                      {"description", "Soft lights for dark caves."},
                                      {"body", "# " + title + "\n\nLights, **softly**. <script>window.__pwned = 1</script>"},
                                      {"categories", {"decoration"}},
                                      {"loaders", {"fabric"}},
                                      {"game_versions", {id}},
                                      {"downloads", 1234},
                                      {"followers", 56},
                                      {"license", {{"id", "MIT"}, {"name", "MIT License"}}},
                                      {"client_side", "required"},
                                      {"server_side", "optional"},
                                      {"published", "2026-01-01T00:00:00Z"},
                                      {"updated", "2026-12-01T00:00:00Z"},
                                      {"team", "team-" + mod},
                                      {"gallery", ordered_json::array()}}
                             .dump());
    modrinth.members(mod, R"([{"role":"Owner","user":{"id":"u1","username":"lumen-team"}}])");
    nlohmann::json versions = nlohmann::json::array();
    std::string older_sha1;
    for (const std::string number : {"1.0", "1.1"}) {
      varu::content::testing::FakeVersion v{
          .id = mod.substr(0, 4) + "v" + number.substr(0, 1) + number.substr(2, 1) + "xx",
          .project = mod,
          .game_versions = {id},
          .date = number == "1.0" ? "2026-01-01T00:00:00Z" : "2026-06-01T00:00:00Z"};
      const std::string bytes = varu::testing::make_zip({{.path = slug + "/Lights.class", .content = slug + " " + number}});
      nlohmann::json file = cdn.serve({.filename = slug + "-" + number + ".jar", .bytes = bytes});
      if (cut_update && number == "1.1") {
        const std::string url = file["url"];
        cdn.server.route(url.substr(cdn.server.url().size()), Reply{.body = bytes, .drop_after = bytes.size() / 2});
      }
      v.files = nlohmann::json::array({file});
      nlohmann::json json = nlohmann::json::parse(v.json());
      json["name"] = title + " " + number;
      json["version_number"] = number;
      json["downloads"] = 100;
      json["changelog"] = number == "1.0" ? "First light." : "Brighter.";
      modrinth.add_version(v.id, json.dump());
      if (number == "1.0") older_sha1 = varu::core::sha1_hex(bytes);
      else modrinth.add_update(older_sha1, json.dump());
      versions.insert(versions.begin(), json);
    }
    modrinth.project_versions(mod, versions.dump());
    hits.push_back({{"project_id", mod},
                    {"slug", slug},
                    {"project_type", "mod"},
                    {"title", title},
                    {"description", "Soft lights for dark caves."},
                    {"author", "lumen-team"},
                    {"categories", {"decoration", "fabric"}},
                    {"display_categories", {"decoration", "fabric"}},
                    {"versions", {id}},
                    {"downloads", 1234},
                    {"follows", 56},
                    {"date_modified", "2026-12-01T00:00:00Z"},
                    {"icon_url", cdn.server.url("/icon.png")}});
  };
  const std::string mod_id = "LuMeNm0d", mod_title = "Lumen Lights";
  add_mod(mod_id, "lumen-lights", mod_title, false);
  add_mod("DiMlAnt5", "dim-lanterns", "Dim Lanterns", true);

  // A modpack for the version, Sky Pack, with versions 1.0 and 2.0. Each
  // holds its own mod from the file host (sky-core 1.0, then 2.0, a Modrinth
  // version found by its hash) and the override "config/sky.txt", which 2.0
  // changes. A .mrpack of 1.0 whose mod comes from "localhost" (another host
  // than the file host's address) lies in the temporary folder for imports
  // from a file.
  const std::string pack_id = "SkYpAcK1", pack_slug = "sky-pack", pack_title = "Sky Pack";
  const std::filesystem::path packs =
      std::filesystem::temp_directory_path() / ("varu-window-packs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(packs);
  const auto write_pack = [&](const std::string& number, const std::string& mod_url, const std::string& mod_bytes,
                              const std::filesystem::path& at) {
    nlohmann::json index = varu::content::testing::pack_index(
        nlohmann::json::array(
            {varu::content::testing::pack_file("mods/sky-core-" + number + ".jar", mod_bytes, mod_url)}),
        pack_title);
    index["versionId"] = number;
    index["dependencies"] = {{"minecraft", id}, {"fabric-loader", fabric_loader}};
    varu::testing::MrpackBuilder()
        .index(index.dump())
        .file("overrides/config/sky.txt", "sky " + number + "\n")
        .write(at);
    return read_file(at);
  };
  modrinth.add_project(pack_id, pack_slug,
                       ordered_json{{"id", pack_id},
                                    {"slug", pack_slug},
                                    {"project_type", "modpack"},
                                    {"title", pack_title},
                                    {"description", "Islands in the sky."},
                                    {"body", "# Sky Pack"},
                                    {"categories", {"adventure"}},
                                    {"loaders", {"fabric"}},
                                    {"game_versions", {id}},
                                    {"downloads", 42},
                                    {"followers", 7},
                                    {"client_side", "required"},
                                    {"server_side", "optional"},
                                    {"published", "2026-01-01T00:00:00Z"},
                                    {"updated", "2026-12-01T00:00:00Z"},
                                    {"team", "team-" + pack_id},
                                    {"gallery", ordered_json::array()}}
                           .dump());
  modrinth.members(pack_id, R"([{"role":"Owner","user":{"id":"u2","username":"sky-team"}}])");
  nlohmann::json pack_versions = nlohmann::json::array();
  std::string foreign_pack, damaged_pack, pack_sha1;
  for (const std::string number : {"1.0", "2.0"}) {
    const std::string mod_bytes =
        varu::testing::make_zip({{.path = "sky/Core.class", .content = "sky core " + number}});
    const nlohmann::json mod_file = cdn.serve({.filename = "sky-core-" + number + ".jar", .bytes = mod_bytes});
    const std::string mod_url = mod_file["url"];
    // The pack's mod is a Modrinth version too, found by its hash.
    varu::content::testing::FakeVersion core{
        .id = "SkCv" + number.substr(0, 1) + "0xxx", .project = "SkYcOrE1", .game_versions = {id}};
    core.files = nlohmann::json::array({mod_file});
    modrinth.add_version(core.id, core.json(), {varu::content::testing::sha1_hex(mod_bytes)});
    const std::string pack = write_pack(number, mod_url, mod_bytes, packs / ("sky-pack-" + number + ".mrpack"));
    varu::content::testing::FakeVersion v{.id = "SkYv" + number.substr(0, 1) + "0xxx",
                                          .project = pack_id,
                                          .game_versions = {id},
                                          .date = number == "1.0" ? "2026-01-01T00:00:00Z" : "2026-06-01T00:00:00Z"};
    v.files = nlohmann::json::array({cdn.serve({.filename = "sky-pack-" + number + ".mrpack", .bytes = pack})});
    nlohmann::json json = nlohmann::json::parse(v.json());
    json["name"] = pack_title + " " + number;
    json["version_number"] = number;
    modrinth.add_version(v.id, json.dump(), {varu::content::testing::sha1_hex(pack)});
    // 2.0 is the update of 1.0's pack file, for the launcher's modpack checks.
    if (number == "1.0") pack_sha1 = varu::content::testing::sha1_hex(pack);
    else modrinth.add_update(pack_sha1, json.dump());
    pack_versions.insert(pack_versions.begin(), json);
    if (number == "1.0") {
      std::string other = mod_url;
      other.replace(other.find("127.0.0.1"), 9, "localhost");
      foreign_pack = (packs / "foreign-sky.mrpack").string();
      write_pack(number, other, mod_bytes, foreign_pack);
      // Its mod's hash not the one the file host serves: a damaged download.
      damaged_pack = (packs / "damaged-sky.mrpack").string();
      write_pack(number, mod_url, "not the bytes served", damaged_pack);
    }
  }
  modrinth.project_versions(pack_id, pack_versions.dump());
  // The search answers the pack for modpacks and the mods for any other
  // project type.
  ordered_json pack_hits = ordered_json::array({{{"project_id", pack_id},
                                                 {"slug", pack_slug},
                                                 {"project_type", "modpack"},
                                                 {"title", pack_title},
                                                 {"description", "Islands in the sky."},
                                                 {"author", "sky-team"},
                                                 {"categories", {"adventure", "fabric"}},
                                                 {"display_categories", {"adventure", "fabric"}},
                                                 {"versions", {id}},
                                                 {"downloads", 42},
                                                 {"follows", 7},
                                                 {"date_modified", "2026-12-01T00:00:00Z"}}});
  const auto search_answer = [](const ordered_json& found) {
    return ordered_json{{"hits", found}, {"offset", 0}, {"limit", 20}, {"total_hits", found.size()}}.dump();
  };
  modrinth.route("/v2/search", [mods = search_answer(hits), packs = search_answer(pack_hits)](
                                   const varu::testing::RecordedRequest& r) {
    const bool modpacks =
        varu::testing::FakeModrinth::query_value(r.target, "facets").find("project_type:modpack") != std::string::npos;
    return Reply{.body = modpacks ? packs : mods, .content_type = "application/json"};
  });
  // A .mrpack for a Minecraft version the fakes don't serve: the pack comes
  // in, its game can't be installed.
  const std::string unserved_pack = (packs / "unserved-sky.mrpack").string();
  {
    nlohmann::json index = varu::content::testing::pack_index(nlohmann::json::array(), "Far Sky");
    index["versionId"] = "1.0";
    index["dependencies"] = {{"minecraft", "9.9.9"}};
    varu::testing::MrpackBuilder().index(index.dump()).file("overrides/config/sky.txt", "far\n").write(unserved_pack);
  }

  // The sign-in services, with the signed-in player's skin and cape and a
  // second player whose skin can be copied, all on the texture host. The
  // player's profile takes skin uploads and cape changes, and "/fake/wardrobe"
  // tells the flows what it holds.
  varu::testing::FakeSignIn signin;
  auto& server = signin.server();
  const std::string textures = server.url();
  server.route("/texture/steve", Reply{.body = skin_png(40, 90, 200), .content_type = "image/png"});
  server.route("/texture/alex", Reply{.body = skin_png(60, 160, 70), .content_type = "image/png"});
  server.route("/texture/cape", Reply{.body = cape_png(), .content_type = "image/png"});
  struct Wardrobe {
    std::mutex mutex;
    std::string skin_url, variant = "CLASSIC", uploaded_sha1;
    bool cape = true;
    int uploads = 0;
  };
  auto wardrobe = std::make_shared<Wardrobe>();
  wardrobe->skin_url = textures + "/texture/steve";
  const auto profile_json = [&signin, wardrobe, textures] {
    // Called with the wardrobe's lock held.
    return ordered_json{{"id", signin.profile_id},
                        {"name", signin.profile_name},
                        {"skins", {{{"id", "s1"}, {"state", "ACTIVE"}, {"url", wardrobe->skin_url}, {"variant", wardrobe->variant}}}},
                        {"capes",
                         {{{"id", "c1"},
                           {"state", wardrobe->cape ? "ACTIVE" : "INACTIVE"},
                           {"url", textures + "/texture/cape"},
                           {"alias", "Migrator"}}}}}
        .dump();
  };
  const auto answer = [profile_json](const varu::testing::RecordedRequest& r, const std::function<void()>& change) {
    const auto auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ")) return Reply{.status = 401};
    change();
    return Reply{.body = profile_json(), .content_type = "application/json"};
  };
  server.route(varu::testing::FakeSignIn::kProfile, [answer, wardrobe](const varu::testing::RecordedRequest& r) {
    std::lock_guard lock(wardrobe->mutex);
    return answer(r, [] {});
  });
  server.route("/mc/minecraft/profile/skins", [answer, wardrobe, &server, textures](const varu::testing::RecordedRequest& r) {
    std::lock_guard lock(wardrobe->mutex);
    if (r.method != "POST" || !r.form.contains("file")) return Reply{.status = 400};
    return answer(r, [&] {
      const std::string path = "/texture/uploaded-" + std::to_string(++wardrobe->uploads);
      server.route(path, Reply{.body = r.form.at("file").content, .content_type = "image/png"});
      wardrobe->skin_url = textures + path;
      wardrobe->variant = r.form.contains("variant") && r.form.at("variant").content == "slim" ? "SLIM" : "CLASSIC";
      wardrobe->uploaded_sha1 = varu::core::sha1_hex(r.form.at("file").content);
    });
  });
  server.route("/mc/minecraft/profile/capes/active", [answer, wardrobe](const varu::testing::RecordedRequest& r) {
    std::lock_guard lock(wardrobe->mutex);
    return answer(r, [&] { wardrobe->cape = r.method == "PUT"; });
  });
  server.route("/fake/wardrobe", [wardrobe](const varu::testing::RecordedRequest&) {
    std::lock_guard lock(wardrobe->mutex);
    return Reply{.body = ordered_json{{"uploads", wardrobe->uploads},
                                      {"variant", wardrobe->variant},
                                      {"uploadedSha1", wardrobe->uploaded_sha1},
                                      {"cape", wardrobe->cape}}
                             .dump(),
                 .content_type = "application/json"};
  });
  const std::string alex_png = skin_png(60, 160, 70);
  const std::string alex_id = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
  server.route("/mc/minecraft/profile/lookup/name/Alex",
               Reply{.body = R"({"id":")" + alex_id + R"(","name":"Alex"})", .content_type = "application/json"});
  const std::string alex_textures = R"({"textures":{"SKIN":{"url":")" + textures + R"(/texture/alex","metadata":{"model":"slim"}}}})";
  server.route("/session/session/minecraft/profile/" + alex_id,
               Reply{.body = R"({"id":")" + alex_id + R"(","name":"Alex","properties":[{"name":"textures","value":")" +
                             base64(alex_textures) + R"("}]})",
                     .content_type = "application/json"});

  // The server directory: three servers, two named Lumen, tags by the
  // directory's rules. "/fake/fail-list" makes its next list answer a 500.
  varu::testing::FakeMinetric minetric;
  minetric.tag_rules(true);
  const auto tracked = [](const std::string& id, const std::string& name, int players, const std::vector<std::string>& tags,
                          int rank) {
    ordered_json hourly = ordered_json::array();
    for (int h = 0; h < 24; ++h) hourly.push_back(players / 2 + (h * 7 % 11) * players / 20);
    return ordered_json{{"id", id},
                        {"name", name},
                        {"address", id + ".example.net"},
                        {"tags", tags},
                        {"verified", rank == 1},
                        {"online", true},
                        {"players", players},
                        {"max_players", 500},
                        {"version", "Paper 1.21.4"},
                        {"hourly_24h", hourly},
                        {"rank", rank}}
        .dump();
  };
  minetric.add_server("lumencraft", tracked("lumencraft", "Lumen Craft", 240, {"survival", "towny"}, 1));
  minetric.add_server("blockarena", tracked("blockarena", "Block Arena", 120, {"minigames"}, 2));
  minetric.add_server("lumensky", tracked("lumensky", "Lumen Skyblock", 60, {"skyblock", "survival"}, 3));
  minetric.server().route("/fake/fail-list", [&minetric](const varu::testing::RecordedRequest&) {
    minetric.queue(std::string(varu::testing::FakeMinetric::kListPath), varu::testing::FakeMinetric::json_reply("{}", 500));
    return Reply{.status = 204};
  });

  // The maker's service API: the first report is taken, later ones are
  // refused for five minutes; "/fake/feedback" gives the texts it took.
  varu::testing::HttpServer service;
  service.route("/launcher/feedback",
                std::vector<Reply>{{.status = 201, .body = R"({"id":"fb-7f3a"})", .content_type = "application/json"},
                                   {.status = 429, .headers = {{"Retry-After", "300"}}}});
  service.route("/launcher/polls", Reply{.body = "[]", .content_type = "application/json"});
  service.route("/fake/feedback", [&service](const varu::testing::RecordedRequest&) {
    ordered_json texts = ordered_json::array();
    for (const auto& r : service.requests("/launcher/feedback")) {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (body.is_object() && body.contains("text") && body["text"].is_string()) texts.push_back(body["text"].get<std::string>());
    }
    return Reply{.body = texts.dump(), .content_type = "application/json"};
  });

  // Forge: one build for the version on Forge's maven, recommended by the
  // promotions. Its installer holds a processor (compiled now with the JDK's
  // javac) that writes the patched client where the version's library wants
  // it, and its version starts the fake game with Forge's launch target.
  const std::string forge_build = "54.0.0", forge_maven = id + "-" + forge_build;
  const std::string forge_client = "net.minecraftforge:forge:" + forge_maven + ":client";
  const std::string forge_client_path = "net/minecraftforge/forge/" + forge_maven + "/forge-" + forge_maven + "-client.jar";
  ::setenv("PATH", (java->parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")).c_str(), 1);
  const std::string proc_jar = varu::game::forge::testing::processor_jar_bytes(packs / "proc");
  if (proc_jar.empty()) {
    std::cerr << "no javac beside " << java->string() << " to build Forge's processor\n";
    return 2;
  }
  {
    const std::string patched = "patched forge client for " + forge_maven;
    const std::string proc_path = "flow/proc/1.0/proc-1.0.jar";
    const ordered_json processor = {{"jar", "flow:proc:1.0"},
                                    {"classpath", {"flow:proc:1.0"}},
                                    {"args", {"--copy", "{BINPATCH}", "[" + forge_client + "]", "--task", "PATCH"}},
                                    {"outputs", {{"[" + forge_client + "]", "'" + varu::core::sha1_hex(patched) + "'"}}}};
    const ordered_json profile = {
        {"spec", 1},
        {"profile", "forge"},
        {"version", id + "-forge-" + forge_build},
        {"minecraft", id},
        {"json", "/version.json"},
        {"path", forge_client},
        {"data", {{"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}}}},
        {"processors", {processor}},
        {"libraries",
         {{{"name", "flow:proc:1.0"},
           {"downloads",
            {{"artifact",
              {{"path", proc_path}, {"url", ""}, {"sha1", varu::core::sha1_hex(proc_jar)}, {"size", proc_jar.size()}}}}}}}}};
    const ordered_json artifact = {
        {"path", forge_client_path}, {"url", ""}, {"sha1", varu::core::sha1_hex(patched)}, {"size", patched.size()}};
    const ordered_json version = {
        {"id", id + "-forge-" + forge_build},
        {"inheritsFrom", id},
        {"mainClass", game["mainClass"]},
        {"arguments", {{"game", {"--launchTarget", "forgeclient"}}, {"jvm", ordered_json::array()}}},
        {"libraries", ordered_json::array({{{"name", forge_client}, {"downloads", {{"artifact", artifact}}}}})}};
    const auto installer_file = packs / "forge-installer.jar";
    varu::game::testing::write_zip(installer_file, {{"install_profile.json", profile.dump(2)},
                                                    {"version.json", version.dump()},
                                                    {"data/client.lzma", patched},
                                                    {"maven/" + proc_path, proc_jar}});
    const std::string installer = read_file(installer_file);
    loaders.forge_metadata({forge_maven});
    loaders.promotions(Reply{.body = ordered_json{{"promos", {{id + "-recommended", forge_build}}}}.dump(),
                             .content_type = "application/json"});
    loaders.maven_file("/forge/net/minecraftforge/forge/" + forge_maven + "/forge-" + forge_maven + "-installer.jar",
                       installer, varu::core::sha1_hex(installer));
  }

  // The maker's account and catalogue service: one game on the version,
  // joined at a loopback address nothing listens on (the fake game only
  // notes it), one coming soon, and one news item.
  varu::testing::FakeVaruService varu;
  varu.games = ordered_json::array(
      {{{"id", "flowcraft"},
        {"name", "Flow Craft"},
        {"tagline", "Islands the flows fly to"},
        {"address", "127.0.0.1:25599"},
        {"accent", "#3a7bd5"},
        {"tags", {"minigames"}},
        {"gameVersion", id}},
       {{"id", "later"},
        {"name", "Later Game"},
        {"tagline", ""},
        {"address", "later.invalid"},
        {"accent", "#888888"},
        {"tags", ordered_json::array()},
        {"gameVersion", id},
        {"comingSoon", true}}});
  // Its account: signed in through Discord as "Flow Player"; a Minecraft
  // player it links is checked against the fake session server's joins.
  varu.profile["account"]["discord"] = {{"id", "d-flow"}, {"username", "flowplayer"}, {"globalName", "Flow Player"}};
  varu.has_joined = [&signin](const std::string& name, const std::string& server) { return signin.has_joined(name, server); };
  varu.news = ordered_json::array({{{"id", "flow-news"},
                                    {"category", "varu"},
                                    {"kind", "news"},
                                    {"title", "Flow Craft opens"},
                                    {"summary", "The islands are open to every player."},
                                    {"body", "Fly **now**."},
                                    {"publishedAt", "2026-12-28T10:00:00Z"}}});

  // The same service takes share links (POST "/launcher/shares" publishes
  // one, "/launcher/shares/<code>" serves, updates and deletes it), so a
  // flow that points VARU_API_URL at it shares an instance and installs
  // from the link it made.

  // Where shared logs go; each paste's address serves its text back.
  varu::testing::FakeLogPaste paste;

  // The maker's downloads: security rules signed by a key made now, which a
  // launcher driven for a test takes beside its own (VARU_TEST_TRUSTED_KEY).
  // Their one rule warns about every Fabric instance. The content manifest
  // isn't there.
  const varu::testing::TestSigner signer;
  const std::string rules = ordered_json{
      {"format", 1},
      {"sequence", 7},
      {"issued", "2020-01-01T00:00:00Z"},
      {"expires", "2099-01-01T00:00:00Z"},
      {"rules",
       {{{"id", "flow-fabric-warn"},
         {"kind", "warn"},
         {"expires", "2099-01-01T00:00:00Z"},
         {"reason", "the flows' notice"},
         {"message", {{"en", "Fabric instances are looked at by the flows."}}},
         {"match", {{"loader", {{"kind", "fabric"}}}}}}}}}.dump();
  varu::testing::HttpServer downloads;
  downloads.route("/launcher/rules/v1.json",
                  Reply{.body = signer.envelope(varu::core::security::kSecurityRulesPrefix, rules),
                        .content_type = "application/json"});
  // A newer AppImage release on the same site, signed with a minisign key of
  // its own (neither the launcher's nor the one above), so its check fails.
  varu::testing::MinisignPeer update_signer("update-test");
  const std::string new_appimage = "#!/bin/sh\necho a newer launcher\n";
  {
    ordered_json doc = {{"version", "9.9.9"},
                        {"notes", "A newer launcher"},
                        {"pub_date", "2026-12-28T10:00:00Z"},
                        {"platforms", ordered_json::object()}};
    doc["platforms"]["linux-x86_64-appimage"] = {{"url", downloads.url("/pkg/appimage")},
                                                 {"signature", update_signer.sign(new_appimage, "timestamp:1")}};
    downloads.route("/launcher/stable/latest.json", Reply{.body = doc.dump(), .content_type = "application/json"});
    downloads.route("/pkg/appimage", Reply{.body = new_appimage, .content_type = "application/octet-stream"});
  }

  // The varu command for this launcher's version on the same site, signed
  // with that same other key, so its install fails too.
  if (const auto asset = varu::dev::cli_asset_name(varu::core::kLauncherVersion)) {
    const auto urls = varu::dev::cli_download_urls(downloads.url("/launcher"), varu::core::kLauncherVersion, *asset);
    const std::string tool = "#!/bin/sh\necho a varu command\n";
    const std::string prefix = downloads.url("");
    downloads.route(urls.tool.substr(prefix.size()), Reply{.body = tool, .content_type = "application/octet-stream"});
    downloads.route(urls.signature.substr(prefix.size()),
                    Reply{.body = update_signer.sign(tool, "file:" + *asset), .content_type = "text/plain"});
  }

  // PaperMC's Fill, with the fake dev server as Paper's one build of the
  // version (which any Java runs) when asked: its jar is compiled first.
  varu::testing::FakeFill fill;
  std::string dev_server_jar;
  if (options->paper) {
    const auto server_jar = varu::testing::fake_dev_server_jar();
    if (!server_jar) {
      std::cerr << "no JDK to build the fake dev server\n";
      return 2;
    }
    dev_server_jar = server_jar->string();
    fill.add_build("paper", id, 1, "paper-" + id + "-1.jar", read_file(*server_jar), std::nullopt);
  }

  // The stand-in game of test clients, when asked.
  std::string steward_jar;
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  const auto mods_gate = std::make_shared<Gate>();
  if (options->clients) {
    const auto server_jar = varu::testing::fake_dev_server_jar();
    if (!server_jar) {
      std::cerr << "no JDK to build the fake dev server\n";
      return 2;
    }
    mojang.add_version({.id = kClientVersion, .libraries = 1, .assets = 1, .client_jar = client,
                        .main_class = varu::testing::kFakeClientMainClass, .quick_play = true});
    // The fakes' own version stays the latest release.
    mojang.set_latest(id);
    const auto& client_profile =
        mojang.add_version({.id = "fabric-loader-" + fabric_loader + "-" + kClientVersion, .libraries = 1,
                            .inherits_from = kClientVersion, .in_manifest = false,
                            .main_class = varu::testing::kFakeClientMainClass});
    loaders.fabric_loaders(kClientVersion, {{fabric_loader, true, kClientVersion}});
    loaders.fabric_profile(kClientVersion, fabric_loader,
                           Reply{.body = client_profile.document, .content_type = "application/json"});
    // Every test client's mods, found by their slugs: one Fabric version
    // each for the stand-in's Minecraft. Kotlin's jar is held back until
    // "/fake/release-client-mods" on the file host is asked for (or two
    // minutes have passed), so a flow sees the template's task at work.
    for (const std::string slug : {"fabric-api", "fabric-language-kotlin"}) {
      modrinth.add_project(slug, slug, ordered_json{{"id", slug}, {"slug", slug}, {"title", slug}}.dump());
      varu::content::testing::FakeVersion version{.id = slug + "-v", .project = slug, .game_versions = {kClientVersion}};
      const std::string bytes = varu::testing::make_zip(
          {{.path = "fabric.mod.json", .content = ordered_json{{"schemaVersion", 1}, {"id", slug}, {"version", "1.0"}}.dump()}});
      const nlohmann::json file = cdn.serve({.filename = slug + ".jar", .bytes = bytes});
      if (slug == "fabric-language-kotlin") {
        const std::string url = file["url"];
        cdn.server.route(url.substr(cdn.server.url().size()), [gate = mods_gate, bytes](const varu::testing::RecordedRequest&) {
          std::unique_lock lock(gate->mutex);
          gate->changed.wait_for(lock, std::chrono::minutes(2), [&] { return gate->released; });
          return Reply{.body = bytes, .content_type = "application/java-archive"};
        });
      }
      version.files = nlohmann::json::array({file});
      varu::content::testing::serve_versions(modrinth, slug, {version});
    }
    cdn.server.route("/fake/release-client-mods", [gate = mods_gate](const varu::testing::RecordedRequest&) {
      {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
      }
      gate->changed.notify_all();
      return Reply{.status = 204};
    });
    fill.add_build("paper", kClientVersion, 1, "paper-" + kClientVersion + "-1.jar", read_file(*server_jar),
                   std::nullopt);
    // The Steward client mod's jar, its Minecraft version in its name: the
    // stand-in game runs the stand-in mod when its mods folder holds it.
    const auto jar_path = packs / ("steward-1.0+" + kClientVersion + ".jar");
    varu::game::testing::write_zip(
        jar_path, {{"fabric.mod.json", ordered_json{{"schemaVersion", 1}, {"id", "steward"}, {"version", "1.0"}}.dump()}});
    steward_jar = jar_path.string();
  }

  ordered_json out = {{"meta", mojang.base_url()},
                      {"libraries", mojang.libraries_url()},
                      {"assets", mojang.assets_url()},
                      {"version", id},
                      {"java", java->string()},
                      {"adoptium", adoptium.base_url()},
                      {"fabric", loaders.server().url("/fabric")},
                      {"fabricLoader", fabric_loader},
                      {"forgeMaven", loaders.forge_maven()},
                      {"forgeFiles", loaders.forge_files()},
                      {"forgeBuild", forge_build},
                      {"modrinthApi", modrinth.api_root()},
                      {"modrinthCdn", cdn.server.url()},
                      {"modId", mod_id},
                      {"modTitle", mod_title},
                      {"packSlug", pack_slug},
                      {"packTitle", pack_title},
                      {"foreignPack", foreign_pack},
                      {"unservedPack", unserved_pack},
                      {"damagedPack", damaged_pack},
                      {"microsoft", signin.microsoft_base()},
                      {"xbox", signin.xbox_base()},
                      {"xsts", signin.xsts_base()},
                      {"minecraft", signin.minecraft_base()},
                      {"session", signin.session_base()},
                      {"textures", textures},
                      {"skinPlayer", "Alex"},
                      {"skinPlayerSha1", varu::core::sha1_hex(alex_png)},
                      {"authorizationCode", signin.authorization_code},
                      {"profileName", signin.profile_name},
                      {"minetric", minetric.base_url()},
                      {"serviceApi", service.url()},
                      {"varuService", varu.base()},
                      {"logPaste", paste.base()},
                      {"downloads", downloads.url()},
                      {"paperFill", fill.base()},
                      {"devServerJar", dev_server_jar},
                      {"clientVersion", kClientVersion},
                      {"stewardClientJar", steward_jar},
                      {"testKey", signer.public_key_base64()},
                      {"ruleMessage", "Fabric instances are looked at by the flows."}};
  std::cout << out.dump() << std::endl;
  // Serves until the test closes the pipe (or a signal comes).
  serve_until_stopped(stop);
  // A download still held back ends now, so the servers can stop.
  {
    std::lock_guard lock(mods_gate->mutex);
    mods_gate->released = true;
  }
  mods_gate->changed.notify_all();
  std::error_code ec;
  std::filesystem::remove_all(packs, ec);
  return 0;
}
