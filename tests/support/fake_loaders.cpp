/*
 * Turns version lists into the JSON and XML documents of several loader services and registers
 * them as fixed answers on one HTTP server. The list builders put the text together by hand at the
 * time of the call, and most pass it to a method that takes a ready reply for the same path, which
 * tests can also call directly with a failing answer. Requests are read back from the server's own
 * record.
 */
#include "tests/support/fake_loaders.h"

#include <fmt/format.h>

namespace varu::testing {

namespace {

// Escapes quotes and backslashes only, so a"b becomes "a\"b". Control characters go through
// unchanged, which means the versions passed in must be plain text.
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

Reply json_reply(std::string body) {
  Reply r;
  r.body = std::move(body);
  r.content_type = "application/json";
  return r;
}

}  // namespace

void FakeLoaders::fabric_loaders(std::string_view minecraft, const std::vector<FakeFabricLoader>& loaders) {
  std::string body = "[";
  for (std::size_t i = 0; i < loaders.size(); ++i) {
    const auto& l = loaders[i];
    // The comma goes before each entry but the first, so an empty list still gives a valid [].
    if (i) body += ",";
    body += "{\"loader\":{\"separator\":\".\",\"build\":1,\"maven\":\"x\",\"version\":" + json_text(l.version);
    // Three states: an absent optional writes no key, while a present false writes "stable":false.
    // Testing only the inner value would merge the two.
    if (l.stable) body += std::string(",\"stable\":") + (*l.stable ? "true" : "false");
    body += "}";
    // The loader object is already closed here, so this key stands beside it, not inside it.
    if (l.intermediary) body += ",\"intermediary\":{\"maven\":\"y\",\"version\":" + json_text(*l.intermediary) + "}";
    body += "}";
  }
  body += "]";
  fabric_list_reply(minecraft, json_reply(std::move(body)));
}

void FakeLoaders::fabric_installers(const std::vector<FakeFabricLoader>& installers) {
  std::string body = "[";
  for (std::size_t i = 0; i < installers.size(); ++i) {
    const auto& e = installers[i];
    if (i) body += ",";
    // Installer entries are flat, without the "loader" wrapper that the loader lists have.
    body += "{\"url\":\"x\",\"maven\":\"y\",\"version\":" + json_text(e.version);
    if (e.stable) body += std::string(",\"stable\":") + (*e.stable ? "true" : "false");
    body += "}";
  }
  body += "]";
  server_.route("/fabric/v2/versions/installer", json_reply(std::move(body)));
}

void FakeLoaders::fabric_server_jar(std::string_view minecraft, std::string_view loader, std::string_view installer,
                                    std::string bytes) {
  Reply r;
  r.body = std::move(bytes);
  r.content_type = "application/java-archive";
  server_.route(fmt::format("/fabric/v2/versions/loader/{}/{}/{}/server/jar", minecraft, loader, installer),
                std::move(r));
}

void FakeLoaders::quilt_loaders(std::string_view minecraft, const std::vector<std::string>& versions) {
  std::string body = "[";
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i) body += ",";
    body += "{\"loader\":{\"version\":" + json_text(versions[i]) + ",\"build\":1},\"hashed\":{}}";
  }
  body += "]";
  quilt_list_reply(minecraft, json_reply(std::move(body)));
}

void FakeLoaders::fabric_list_reply(std::string_view minecraft, Reply reply) {
  server_.route(fmt::format("/fabric/v2/versions/loader/{}", minecraft), std::move(reply));
}
void FakeLoaders::quilt_list_reply(std::string_view minecraft, Reply reply) {
  server_.route(fmt::format("/quilt/v3/versions/loader/{}", minecraft), std::move(reply));
}
void FakeLoaders::fabric_profile(std::string_view minecraft, std::string_view loader, Reply reply) {
  // The profile path extends the list path: 1.21.4 with loader 0.16.10 gives
  // /fabric/v2/versions/loader/1.21.4/0.16.10/profile/json.
  server_.route(fmt::format("/fabric/v2/versions/loader/{}/{}/profile/json", minecraft, loader), std::move(reply));
}
void FakeLoaders::quilt_profile(std::string_view minecraft, std::string_view loader, Reply reply) {
  server_.route(fmt::format("/quilt/v3/versions/loader/{}/{}/profile/json", minecraft, loader), std::move(reply));
}

std::string FakeLoaders::metadata_xml(const std::vector<std::string>& versions) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>g</groupId>\n  <versioning>\n"
      "    <versions>\n";
  // Versions are written in the order given and without XML escaping, so they must not contain &
  // or <.
  for (const auto& v : versions) xml += "      <version>" + v + "</version>\n";
  xml += "    </versions>\n  </versioning>\n</metadata>\n";
  return xml;
}

void FakeLoaders::forge_metadata(const std::vector<std::string>& versions) {
  forge_metadata_reply(Reply{.body = metadata_xml(versions), .content_type = "application/xml"});
}
void FakeLoaders::forge_metadata_reply(Reply reply) {
  server_.route("/forge/net/minecraftforge/forge/maven-metadata.xml", std::move(reply));
}
void FakeLoaders::neoforge_metadata(std::string_view artifact, const std::vector<std::string>& versions) {
  // The artifact is one path segment: "neoforge" gives
  // /neoforge/releases/net/neoforged/neoforge/maven-metadata.xml.
  server_.route(fmt::format("/neoforge/releases/net/neoforged/{}/maven-metadata.xml", artifact),
                Reply{.body = metadata_xml(versions), .content_type = "application/xml"});
}
void FakeLoaders::promotions(Reply reply) {
  server_.route("/files/net/minecraftforge/forge/promotions_slim.json", std::move(reply));
}

void FakeLoaders::maven_file(std::string_view repository_path, std::string bytes, std::optional<std::string> sha1) {
  // The checksum is served exactly as given and not computed from the bytes, so a test can offer
  // one that doesn't match. The path is used whole, so the caller includes the repository prefix,
  // such as /forge.
  if (sha1) server_.route(std::string(repository_path) + ".sha1", Reply{.body = *sha1});
  server_.route(std::string(repository_path), Reply{.body = std::move(bytes)});
}

std::vector<std::string> FakeLoaders::paths() const {
  std::vector<std::string> out;
  for (const auto& r : server_.requests()) out.push_back(r.path);
  return out;
}

}  // namespace varu::testing
