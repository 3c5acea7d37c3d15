/*
 * Reads an installer jar into its version document, its optional profile and a map of the library
 * files it carries. read_installer_jar opens the archive and hands its entry names and a reader
 * callback to read_install_profile, which picks the legacy or the modern form by the keys in the
 * profile JSON. The small readers at the top fill the structs and add the failing member or
 * element to their errors. Once everything is parsed, library URLs on known hosts are moved from
 * http to https, in place.
 */
#include "game/forge/install_profile.h"

#include <algorithm>

#include <fmt/format.h>
#include "base/ascii.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "game/forge/installer_archive.h"
#include "game/loaders/loader_sources.h"
#include "game/meta/maven.h"
#include "game/meta/version_json_read.h"

namespace varu::game::forge {

namespace json = core::json;

namespace {

constexpr std::string_view kProfileEntry = "install_profile.json";

// In the legacy form, path is the maven coordinate that decides where the carried jar belongs
// among the libraries, and file_path is the name of that jar's entry in the installer.
struct LegacyInstall {
  std::string path;
  std::string file_path;
  std::string minecraft;
};

json::ReadStatus read_sided(const json::Value& v, Sided& s) {
  return json::read_record(v, {.name = "Sided"}, {json::field("client", s.client), json::field("server", s.server)});
}

// Only jar has to be present. When sides is missing it stays an empty optional, which
// select_client_processors takes as running on the client too.
json::ReadStatus read_processor(const json::Value& v, Processor& p) {
  return json::read_record(v, {.name = "Processor"},
                           {json::required("jar", p.jar), json::field("classpath", p.classpath),
                            json::field("args", p.args),
                            json::custom("outputs",
                                         [&p](const json::Value& o) -> json::ReadStatus {
                                           auto members = VARU_TRY(o.object());
                                           p.outputs.clear();
                                           for (const auto& m : members) {
                                             auto text = m.value().string();
                                             // Adds the member's key to the error on its way out,
                                             // so the message can point to the output that isn't a
                                             // string.
                                             if (!text) return std::unexpected(std::move(text.error().in_member(m.key)));
                                             p.outputs[std::string(m.key)] = std::move(*text);
                                           }
                                           return {};
                                         }),
                            json::field("sides", p.sides)});
}

json::ReadStatus read_data(const json::Value& v, std::map<std::string, Sided>& data) {
  auto members = VARU_TRY(v.object());
  data.clear();
  for (const auto& m : members) {
    Sided s;
    // Each value is read into a fresh Sided, so a side missing here can't inherit text from the
    // member before it.
    if (auto r = read_sided(m.value(), s); !r) return std::unexpected(std::move(r.error().in_member(m.key)));
    data[std::string(m.key)] = std::move(s);
  }
  return {};
}

json::ReadStatus read_processors(const json::Value& v, std::vector<Processor>& out) {
  auto elements = VARU_TRY(v.array());
  out.clear();
  for (const auto& el : elements) {
    Processor p;
    // Each earlier element added one entry, so the size of the list is the index of the current
    // one: if the third processor fails, the size is 2 and the error names element 2.
    if (auto r = read_processor(el, p); !r) return std::unexpected(std::move(r.error().in_element(out.size())));
    out.push_back(std::move(p));
  }
  return {};
}

// The callbacks write into p by reference while read_record runs, and p is returned only if the
// whole record was read. Any error leaves through the macro and drops the partly filled profile.
json::Read<InstallProfile> read_modern(const json::Value& v) {
  InstallProfile p;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "InstallProfile"},
      {json::field("spec", p.spec), json::field("version", p.version), json::field("minecraft", p.minecraft),
       json::field("json", p.json), json::field("path", p.path),
       json::custom("data", [&p](const json::Value& d) { return read_data(d, p.data); }),
       json::custom("processors", [&p](const json::Value& d) { return read_processors(d, p.processors); }),
       json::custom("libraries", [&p](const json::Value& d) -> json::ReadStatus {
         p.libraries = VARU_TRY(read_libraries(d));
         return {};
       })}));
  return p;
}

struct Legacy {
  LegacyInstall install;
  VersionJson version;
};

// The version document sits inside the legacy profile itself, so it is read from this same JSON
// value with no second archive entry.
json::Read<Legacy> read_legacy(const json::Value& v) {
  Legacy l;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "LegacyProfile", .positional = false},
      {json::custom("install",
                    [&l](const json::Value& i) {
                      return json::read_record(i, {.name = "LegacyInstall", .positional = false},
                                               {json::required("path", l.install.path),
                                                json::required("filePath", l.install.file_path),
                                                json::field("minecraft", l.install.minecraft)});
                    },
                    true),
       json::custom("versionInfo",
                    [&l](const json::Value& d) -> json::ReadStatus {
                      l.version = VARU_TRY(read_version_json(d));
                      return {};
                    },
                    true)}));
  return l;
}

}  // namespace

core::Result<InstallerContents> read_install_profile(const std::set<std::string>& entry_names,
                                                     const EntryReader& read_entry) {
  const std::string bytes = VARU_TRY(read_entry(kProfileEntry));
  auto parsed = json::Document::parse(bytes);
  // The parse error is converted by hand because it has to be given the entry name that the caller
  // will see.
  if (!parsed) return core::fail(parsed.error().to_core(kProfileEntry));
  // Read as a generic value holds it: a key given twice keeps its last value,
  // in objects at every depth.
  const json::Document profile_doc = json::Document::last_wins(parsed->root());
  const json::Value value = profile_doc.root();
  InstallerContents out;
  // Both keys must be present for the legacy form. A profile with just one of them is read as
  // modern.
  if (value.find("install") && value.find("versionInfo")) {
    Legacy legacy = VARU_TRY(json::read_value(value, kProfileEntry, read_legacy));
    const auto coord = parse_maven_coord(legacy.install.path);
    if (!coord)
      return core::fail(core::CoreError::invalid_data(std::string(kProfileEntry),
                                                      fmt::format("bad path {}", legacy.install.path)));
    // A listed jar that isn't among the entries is no error here; the file map just stays empty.
    if (entry_names.contains(legacy.install.file_path))
      out.files.emplace(maven_artifact_path(*coord), legacy.install.file_path);
    out.version = std::move(legacy.version);
    // Returns with the profile unset, which is how callers can tell a legacy installer from a
    // modern one.
    return out;
  }
  InstallProfile profile = VARU_TRY(json::read_value(value, kProfileEntry, read_modern));
  // This view may point into the profile's own string, so the profile must not be moved until the
  // version document has been read and parsed. Leading slashes go because entries are looked up by
  // exact name: the default "/version.json" is read as "version.json".
  std::string_view version_entry = profile.json ? std::string_view(*profile.json) : "/version.json";
  while (!version_entry.empty() && version_entry.front() == '/') version_entry.remove_prefix(1);
  const std::string version_bytes = VARU_TRY(read_entry(version_entry));
  out.version = VARU_TRY(parse_version_json(version_bytes, version_entry));
  // The prefix "maven/" is 6 characters long. The size test skips the bare directory entry and the
  // last test skips deeper ones, so "maven/a/b.jar" is stored as "a/b.jar" pointing to its full
  // entry name.
  for (const std::string& name : entry_names)
    if (name.size() > 6 && name.starts_with("maven/") && !name.ends_with("/")) out.files.emplace(name.substr(6), name);
  out.profile = std::move(profile);
  return out;
}

core::Result<InstallerContents> read_installer_jar(const std::filesystem::path& jar,
                                                   const core::Endpoints& endpoints) {
  const ZipArchive archive = VARU_TRY(ZipArchive::open(jar));
  // The callback holds the archive by reference. That works because it is used only during this
  // call, while the archive is still open in this function.
  auto contents = VARU_TRY(read_install_profile(
      archive.names(), [&archive](std::string_view name) { return read_installer_entry(archive, name); }));
  // The version document and the profile have separate library lists, and both need the pass. A
  // legacy installer has only the first.
  secure_library_urls(contents.version.libraries, endpoints);
  if (contents.profile) secure_library_urls(contents.profile->libraries, endpoints);
  return contents;
}

std::string secure_library_url(std::string_view url, const core::Endpoints& endpoints) {
  constexpr std::string_view kPlain = "http://";
  if (url.size() < kPlain.size()) return std::string(url);
  if (!base::equal_ignoring_ascii_case(url.substr(0, kPlain.size()), kPlain)) return std::string(url);
  // Only the scheme is replaced; host, port, path and query are carried over as they were.
  const std::string https = "https://" + std::string(url.substr(kPlain.size()));
  const std::string bases[] = {endpoints.base(core::Endpoint::MojangLibraries),
                               endpoints.base(core::Endpoint::ForgeMaven),
                               endpoints.base(core::Endpoint::NeoForgeMaven), endpoints.base(core::Endpoint::ForgeFiles)};
  for (const std::string& base : bases) {
    // Same host and port as an https base: the https form is served there.
    if (!base.starts_with("https://")) continue;
    const std::string_view authority = std::string_view(base).substr(8);
    const std::string_view rest = std::string_view(https).substr(8);
    // The host ends at the first slash, question mark or hash, or at the end of the URL if there
    // is none. A port stays part of it, so a URL that spells out port 80 doesn't match a base
    // without a port and remains http.
    const auto end = rest.find_first_of("/?#");
    const std::string_view host = rest.substr(0, end);
    if (base::equal_ignoring_ascii_case(host, authority)) return https;
  }
  return std::string(url);
}

// A library can hold URLs in three places: its own url, its main artifact and each of its
// classifiers. All are optional, and the ones that are absent stay absent.
void secure_library_urls(std::vector<Library>& libraries, const core::Endpoints& endpoints) {
  for (Library& lib : libraries) {
    // The function returns a new string, so the old text it reads from isn't replaced until the
    // call is over.
    if (lib.url) lib.url = secure_library_url(*lib.url, endpoints);
    if (lib.downloads && lib.downloads->artifact && lib.downloads->artifact->url)
      lib.downloads->artifact->url = secure_library_url(*lib.downloads->artifact->url, endpoints);
    if (lib.downloads && lib.downloads->classifiers)
      for (auto& [name, artifact] : *lib.downloads->classifiers)
        if (artifact.url) artifact.url = secure_library_url(*artifact.url, endpoints);
  }
}

}  // namespace varu::game::forge
