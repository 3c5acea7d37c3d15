/*
 * Searches a directory tree for game server folders and turns what it finds into a workspace
 * proposal that can be written out as JSON. propose_workspace resolves the root and starts a
 * bounded recursive search, which lists each folder and collects the file names that mark it as a
 * server. A marked folder is then classified from its file names, its config files and the entries
 * inside its jar, which together give flavor, version, Java release, start command and port.
 * Afterwards ids are made unique, the manifest text is built from the final list, and a
 * short-lived file tests whether the root accepts writes. Files that can't be read mostly leave a
 * field unset and don't stop the search.
 */
#include "dev/workspace/workspace_detect.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include "base/ascii.h"
#include "content/util/zip_archive.h"
#include "core/json/record.h"
#include "core/util/fs.h"
#include "core/util/real_path.h"
#include "core/util/utf8.h"
#include "dev/manifest/manifest_rules.h"
#include "dev/records/jar_descriptors.h"
#include "dev/records/props.h"
#include "dev/records/server_ports.h"
#include "dev/workspace/proposed_manifest.h"
#include "dev/workspace/workspace_sources.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

// Counted from the root at depth 0, so folders up to three levels below it are examined.
constexpr int kDepthLimit = 3;
// Caps how many entries inspect_jar looks at, so an archive with a huge directory can't stall
// detection.
constexpr zip_int64_t kEntryLimit = 20'000;
constexpr std::uint64_t kVersionJsonLimit = 65'535;
// A regular expression for the log line of a finished start, matching text such as "Done
// (12.345s)!". The raw string keeps its backslashes as written.
constexpr std::string_view kReady = R"(Done \([0-9.,]+s\)!)";

// Compared as whole names with case respected, so "world" is skipped while "world2" is still
// searched. Skipping "config" doesn't hide paper-global.yml, because that file is tested by its
// direct path.
constexpr std::array<std::string_view, 17> kSkipped = {
    "out",    "dist",     "mods",      "logs",         "build",        "cache",         "world",        "target",
    "config", "plugins",  "bundler",   "versions",     "libraries",    "node_modules",  "world_nether", "world_the_end",
    "crash-reports"};

constexpr std::array<std::string_view, 9> kJarPrefixes = {"paper",  "purpur",           "folia",
                                                          "velocity", "fabric-server", "minecraft_server",
                                                          "server.jar", "spigot",     "pufferfish"};

std::string lower(std::string_view s) { return base::lower_ascii(s); }

bool is_jar(std::string_view name) { return lower(name).ends_with(".jar"); }

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The error_code overload keeps a missing or unreadable path from throwing; either one counts as
// false.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::uint16_t> velocity_port(const fs::path& folder) {
  auto text = core::read_whole_file(folder / "velocity.toml");
  if (!text) return std::nullopt;
  return velocity_ports(*text).game.port;
}

std::optional<std::uint16_t> properties_port(const fs::path& folder) {
  auto text = core::read_whole_file(folder / "server.properties");
  if (!text) return std::nullopt;
  return properties_ports(parse_properties(*text)).game.port;
}

// Every field is optional, so a version.json that has just some of them still contributes what it
// holds.
struct VersionJson {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::uint32_t> java_version;
};

std::optional<VersionJson> read_version_json(std::string_view text) {
  auto read = json::read_document(text, "version.json", [](const json::Value& v) -> json::Read<VersionJson> {
    VersionJson out;
    VARU_TRY_VOID(json::read_record(v, {.name = "VersionJson", .positional = false},
                                    {json::field("name", out.name), json::field("id", out.id),
                                     json::field("java_version", out.java_version)}));
    return out;
  });
  // Text that can't be read as the record is treated like an absent version.json, and detection
  // goes on with other sources.
  if (!read) return std::nullopt;
  return std::move(*read);
}

struct JarInspection {
  std::string archive_kind;  // velocity, paper, fabric or empty
  std::optional<VersionJson> version;
};

// Returns nullopt when the archive can't be opened. An archive that opens but matches no known
// prefix gives an empty archive_kind, and may still carry a version.
std::optional<JarInspection> inspect_jar(const fs::path& jar) {
  auto archive = content::open_archive(jar, 16'384);
  if (!archive) return std::nullopt;
  zip_t* z = archive->zip();
  const zip_int64_t count = std::min<zip_int64_t>(zip_get_num_entries(z, 0), kEntryLimit);
  bool velocity = false, paper = false, fabric = false;
  // Only a velocity entry ends the scan early, since it outranks the other two. After a paper or
  // fabric entry the loop must go on, because a later entry can still change the answer.
  for (zip_int64_t i = 0; i < count && !velocity; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) continue;
    const std::string_view name(raw);
    if (name.starts_with("com/velocitypowered/")) velocity = true;
    else if (name.starts_with("io/papermc/") || name.starts_with("META-INF/download-context")) paper = true;
    else if (name.starts_with("net/fabricmc/")) fabric = true;
  }
  JarInspection out;
  // Rank decides here, not entry order: a jar with both net/fabricmc/ and io/papermc/ entries is
  // reported as paper.
  out.archive_kind = velocity ? "velocity" : paper ? "paper" : fabric ? "fabric" : "";
  if (auto bytes = content::meta_icon_bytes(*archive, "version.json", kVersionJsonLimit))
    out.version = read_version_json(*bytes);
  return out;
}

// The first run of non-blank characters; the whole text when it has none.
std::string first_word(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return std::string(text);
  const auto end = text.find_first_of(" \t\r\n\f\v", begin);
  return std::string(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

// True when any of the three execute bits is set, which doesn't prove that the current user may
// run the file. Links are followed, and a failed status counts as not executable.
bool executable(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec) return false;
  using P = fs::perms;
  return (st.permissions() & (P::owner_exec | P::group_exec | P::others_exec)) != P::none;
}

// Walks backwards past empty, dot and root components, so "/srv/lobby/" gives "lobby" although its
// last component is empty. A path such as "/" gives an empty string, for which the callers supply
// a default.
std::string last_component(const fs::path& path) {
  for (auto it = path.end(); it != path.begin();) {
    --it;
    const std::string& s = it->native();
    if (s.empty() || s == "." || s == ".." || s == "/") continue;
    return core::utf8_lossy(s);
  }
  return {};
}

// For process 4242 the names are ".varu-dev-probe-4242" and then ".varu-dev-probe-4242-2".
std::string probe_name(int attempt) {
  return attempt == 0 ? fmt::format(".varu-dev-probe-{}", ::getpid())
                      : fmt::format(".varu-dev-probe-{}-{}", ::getpid(), attempt + 1);
}

// Whether a file can be created in the root; the probe is removed only when
// this call created it, and a name already taken is left alone.
bool probe_writable(const fs::path& root, const ProbeCreate& create) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const fs::path probe = root / probe_name(attempt);
    const int error = create(probe);
    // A taken name says nothing about write access, so the second name is tried. Any other error
    // settles the answer as false, as do two taken names.
    if (error == EEXIST) continue;
    if (error != 0) return false;
    std::error_code ec;
    fs::remove(probe, ec);
    return true;
  }
  return false;
}

}  // namespace

// Returns 0 or the errno of the failed open. O_CREAT with O_EXCL fails with EEXIST if the name
// exists, even as a symbolic link, so 0 proves that this call made the file. probe_writable relies
// on that before it removes anything.
int create_probe_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

namespace detect {

std::optional<std::string> find_server_jar(const std::vector<std::string>& file_names) {
  std::vector<std::string> jars;
  for (const auto& name : file_names)
    if (is_jar(name)) jars.push_back(name);
  return pick_jar(jars, {kJarPrefixes.begin(), kJarPrefixes.end()});
}

// Splits the name at "-" and "_" and returns the first piece made of dotted numbers.
// "paper-1.20.4-496.jar" yields "paper", which has no dot, then "1.20.4", which is returned. A
// plain build number such as "496" never qualifies, as it has no dot.
std::optional<std::string> version_from_jar_name(std::string_view name) {
  if (name.size() > 3 && name.ends_with(".jar")) name.remove_suffix(4);
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto cut = name.find_first_of("-_", start);
    std::string_view piece = name.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    // Lets a piece such as "mc.1.20.1" pass as "1.20.1".
    if (piece.starts_with("mc.")) piece.remove_prefix(3);
    bool dotted = piece.find('.') != std::string_view::npos;
    bool parts_ok = dotted;
    std::size_t from = 0;
    // Using <= lets the loop see the empty part after a trailing dot, so "1.20." is rejected.
    while (parts_ok && from <= piece.size()) {
      const auto dot = piece.find('.', from);
      const std::string_view part = piece.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
      if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) parts_ok = false;
      if (dot == std::string_view::npos) break;
      from = dot + 1;
    }
    if (parts_ok) return std::string(piece);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return std::nullopt;
}

// Maps a game version to the Java major release to run it with: "1.20.4" gives 17, "1.20.5" gives
// 21, "1.17.1" gives 16 and "26.1" gives 25. Parts that aren't plain numbers count as 0, so
// unreadable text ends at 8.
std::uint32_t java_major_for_version(std::string_view version) {
  std::vector<std::uint64_t> n;
  std::size_t from = 0;
  while (true) {
    const auto dot = version.find('.', from);
    const std::string_view part = version.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    std::uint64_t v = 0;
    // Eighteen digits always fit in 64 bits, so the sum below can't overflow. Longer parts become
    // 0.
    bool ok = !part.empty() && part.size() <= 18 && part.find_first_not_of("0123456789") == std::string_view::npos;
    if (ok)
      for (char c : part) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    n.push_back(ok ? v : 0);
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  // n always has at least one element, even for empty text, because the loop pushes before it
  // breaks.
  if (n[0] > 25) return 25;
  if (n[0] == 1 && n.size() >= 2) {
    const auto second = n[1];
    if (second > 20) return 21;
    if (second == 20) return n.size() >= 3 && n[2] >= 5 ? 21 : 17;
    if (second == 18 || second == 19) return 17;
    if (second == 17) return 16;
    return 8;
  }
  return 8;
}

namespace {

// The folder's server jar: the first with a known prefix, else its only jar.
std::optional<std::string> server_jar_in(const std::vector<std::string>& file_names) {
  // find_server_folders uses find_server_jar alone as evidence, so the single-jar fallback below
  // never marks a folder as a server. It only supplies the jar once something else has marked it.
  if (auto jar = find_server_jar(file_names)) return jar;
  std::vector<std::string> jars;
  for (const auto& name : file_names)
    if (is_jar(name)) jars.push_back(name);
  if (jars.size() == 1) return jars.front();
  return std::nullopt;
}

// The game version in the jar's name, else in its version.json, else the
// newest version folder's.
std::optional<std::string> server_version(const fs::path& folder, const std::optional<std::string>& jar,
                                          const std::optional<VersionJson>& vj) {
  if (jar)
    if (auto v = version_from_jar_name(*jar)) return v;
  if (vj) {
    // Keeps just the leading word, so a name like "1.20.4 / abc" becomes "1.20.4".
    if (vj->name) return first_word(*vj->name);
    if (vj->id) return first_word(*vj->id);
  }
  auto folders = version_folders(folder / "versions");
  if (!folders.empty()) return folders.back();
  return std::nullopt;
}

// The names in a folder: its files, and its folders that detection goes
// into (not hidden ones, nor those a server keeps its own things in).
struct FolderNames {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  // Tells a folder that couldn't be listed from one that is merely empty.
  bool listed = false;
};
FolderNames folder_names(const fs::path& folder) {
  FolderNames out;
  const core::FolderListing listing = core::list_folder(folder);
  if (listing.error) return out;
  out.listed = true;
  for (const fs::directory_entry& entry : listing.entries) {
    std::error_code kind_ec;
    // Status follows links, so a link to a directory is searched like a directory, and a dangling
    // link is dropped. The depth limit keeps link cycles from recursing forever.
    const auto st = fs::status(entry.path(), kind_ec);
    if (kind_ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) continue;
    std::string name = entry.path().filename().string();
    if (st.type() != fs::file_type::directory) {
      out.files.push_back(std::move(name));
      continue;
    }
    if (name.starts_with('.') || std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end()) continue;
    out.folders.push_back(std::move(name));
  }
  return out;
}

}  // namespace

// Builds the full description of one folder. Steps depend on earlier ones: kind decides the proxy
// defaults, version feeds the Java choice, and memory_mb must be set before the start command
// quotes it.
DetectedServer classify_server_folder(const fs::path& root, const fs::path& folder,
                                      const std::vector<std::string>& file_names, std::vector<std::string> evidence) {
  DetectedServer s;
  const std::optional<std::string> jar = server_jar_in(file_names);
  std::optional<JarInspection> inspection;
  if (jar) inspection = inspect_jar(folder / *jar);
  const std::string archive_kind = inspection ? inspection->archive_kind : "";
  const std::optional<VersionJson> vj = inspection ? inspection->version : std::nullopt;
  const std::string jar_name = jar ? lower(*jar) : "";
  const auto jar_starts = [&](std::string_view p) { return jar && jar_name.starts_with(p); };

  // The first match wins. Purpur and folia are tested before paper because a folder with a purpur
  // jar and config/paper-global.yml would otherwise be labelled paper. They still get the kind
  // "paper", so flavor is the finer label. A folder known only by its script ends as flavor
  // "unknown".
  if (has(file_names, "velocity.toml") || jar_starts("velocity") || archive_kind == "velocity") {
    s.flavor = "velocity", s.kind = "velocity";
  } else if (jar_starts("purpur")) {
    s.flavor = "purpur", s.kind = "paper";
  } else if (jar_starts("folia")) {
    s.flavor = "folia", s.kind = "paper";
  } else if (jar_starts("paper") || is_regular(folder / "config" / "paper-global.yml") || archive_kind == "paper") {
    s.flavor = "paper", s.kind = "paper";
  } else if (jar_starts("fabric-server") || archive_kind == "fabric") {
    s.flavor = "fabric", s.kind = "fabric";
  } else if (jar || has(file_names, "server.properties")) {
    s.flavor = "vanilla", s.kind = "vanilla";
  } else {
    s.flavor = "unknown", s.kind = "paper";
  }
  const bool proxy = s.kind == "velocity";

  s.version = server_version(folder, jar, vj);

  // A Java version stated inside the jar beats both the proxy default and the one derived from the
  // game version. With none of these, the field stays unset.
  if (vj && vj->java_version) s.java = vj->java_version;
  else if (proxy) s.java = 21;
  else if (s.version) s.java = java_major_for_version(*s.version);

  s.memory_mb = proxy ? 512 : 2048;
  s.ready = std::string(kReady);
  s.stop = proxy ? "shutdown" : "stop";

  // A shell script takes precedence over launching the jar, and start.sh over run.sh. A start.bat
  // isn't considered here, so without a jar such a folder keeps an empty start command.
  const char* script = has(file_names, "start.sh") ? "start.sh" : has(file_names, "run.sh") ? "run.sh" : nullptr;
  if (script) {
    // Without an execute bit the script can't be started directly, so it is handed to sh.
    if (executable(folder / script)) s.start = {fmt::format("./{}", script)};
    else s.start = {"sh", script};
  } else if (jar) {
    // For a non-proxy this gives "{java} -Xmx2048M -jar <jar> nogui", while a proxy gets 512 and
    // no "nogui".
    s.start = {"{java}", fmt::format("-Xmx{}M", s.memory_mb), "-jar", *jar};
    if (!proxy) s.start.push_back("nogui");
  }

  s.port = proxy ? velocity_port(folder) : properties_port(folder);

  const std::string relative = core::utf8_lossy(folder.lexically_relative(root).native());
  s.path = relative.empty() ? "." : relative;
  const std::string last = last_component(folder);
  s.id = workspace_slug(last.empty() ? "server" : last);
  s.jar = jar;
  s.evidence = std::move(evidence);
  return s;
}

// Appends to servers in depth-first order. A folder with evidence is recorded and not searched
// further, so servers nested below it aren't reported.
void find_server_folders(const fs::path& root, const fs::path& folder, int depth, std::vector<DetectedServer>& servers) {
  auto [files, folders, listed] = folder_names(folder);
  if (!listed) return;

  std::vector<std::string> evidence;
  if (has(files, "server.properties")) evidence.emplace_back("server.properties");
  if (has(files, "velocity.toml")) evidence.emplace_back("velocity.toml");
  if (is_regular(folder / "config" / "paper-global.yml")) evidence.emplace_back("config/paper-global.yml");
  if (auto jar = find_server_jar(files)) evidence.push_back(*jar);
  if (!evidence.empty()) {
    servers.push_back(classify_server_folder(root, folder, files, std::move(evidence)));
    return;
  }
  // Remembering the count shows whether the recursion added anything below this folder.
  const std::size_t before = servers.size();
  if (depth < kDepthLimit) {
    // Directory listings have no guaranteed order; sorting keeps the result, and the id suffixes
    // that depend on it, the same between runs.
    std::sort(folders.begin(), folders.end());
    for (const auto& sub : folders) find_server_folders(root, folder / sub, depth + 1, servers);
  }
  // A start script is weak evidence, used only when no server was found underneath. A parent
  // folder whose start.sh launches several servers is therefore not listed beside them.
  if (servers.size() != before) return;
  for (std::string_view script : {"start.sh", "run.sh", "start.bat"}) {
    if (!has(files, script)) continue;
    servers.push_back(classify_server_folder(root, folder, files, {std::string(script)}));
    return;
  }
}

// Uses the same jar choice and version order as classify_server_folder, without working out the
// rest. A folder that can't be listed behaves like one with no files, leaving only its versions
// folder to consult.
std::optional<std::string> server_folder_version(const fs::path& folder) {
  const std::optional<std::string> jar = server_jar_in(folder_names(folder).files);
  // The jar is opened only when its name gives no version.
  std::optional<VersionJson> vj;
  if (jar && !version_from_jar_name(*jar))
    if (auto inspection = inspect_jar(folder / *jar)) vj = std::move(inspection->version);
  return server_version(folder, jar, vj);
}

}  // namespace detect

WorkspaceProposal propose_workspace(const fs::path& path, const ProbeCreate& create) {
  const fs::path root = core::canonical_or_given(path);
  WorkspaceProposal p;
  detect::find_server_folders(root, root, 0, p.servers);
  if (p.servers.empty())
    p.warnings.push_back(fmt::format(
        "No server found in {} or {} levels below (a folder with server.properties, velocity.toml, a server jar or "
        "a start script).",
        core::utf8_lossy(root.native()), kDepthLimit));
  // The first server with an id keeps it and later ones get the lowest free number from 2 up. Ids
  // lobby, lobby, lobby-2 become lobby, lobby-2, lobby-2-2, since the second server has already
  // claimed lobby-2. This must finish before the manifest text is built from the servers.
  std::set<std::string> taken;
  for (auto& s : p.servers) {
    if (!taken.contains(s.id)) {
      taken.insert(s.id);
      continue;
    }
    for (int n = 2;; ++n) {
      std::string candidate = fmt::format("{}-{}", s.id, n);
      if (taken.contains(candidate)) continue;
      s.id = std::move(candidate);
      taken.insert(s.id);
      break;
    }
  }
  const std::string last = last_component(root);
  p.name = last.empty() ? "workspace" : last;
  p.id = workspace_slug(p.name);
  p.manifest = proposed_manifest_text(p.name, p.servers);
  p.writable = probe_writable(root, create);
  p.root = core::utf8_lossy(root.native());
  return p;
}

// Unset optional values are left out and not written as null, so readers must test for the key.
// The ordered type keeps the keys in the sequence they are added.
nlohmann::ordered_json detected_server_json(const DetectedServer& s) {
  nlohmann::ordered_json o{{"id", s.id}, {"path", s.path}, {"kind", s.kind}, {"flavor", s.flavor}};
  if (s.version) o["version"] = *s.version;
  if (s.jar) o["jar"] = *s.jar;
  o["start"] = s.start;
  if (s.java) o["java"] = *s.java;
  o["memoryMb"] = s.memory_mb;
  o["ready"] = s.ready;
  o["stop"] = s.stop;
  if (s.port) o["port"] = *s.port;
  o["evidence"] = s.evidence;
  return o;
}

nlohmann::ordered_json workspace_proposal_json(const WorkspaceProposal& p) {
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (const auto& s : p.servers) servers.push_back(detected_server_json(s));
  return {{"root", p.root},         {"id", p.id},       {"name", p.name}, {"servers", std::move(servers)},
          {"manifest", p.manifest}, {"writable", p.writable}, {"warnings", p.warnings}};
}

}  // namespace varu::dev
