/*
 * Reads the index out of a Modrinth pack's zip archive and turns it into a checked `PackInfo`,
 * without downloading or writing anything. `open_modpack` finds the index entry and reads it under
 * a size cap; `check_modpack_index` parses the bytes into the raw structs through the `Reader`
 * specialisations, then validates and converts them. The namespaces close and reopen in the middle
 * because those specialisations belong to `varu::core::json`. The first problem found ends the
 * work with an error.
 */
#include "content/mrpack/open.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "content/mrpack/pack_archive.h"
#include "content/util/download_hosts.h"
#include "content/util/relative_path.h"
#include "core/command_error.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/util/blank.h"
#include "core/util/url_parts.h"

namespace varu::content {

namespace json = core::json;

namespace {

constexpr std::string_view kTarget = "varu_content::mrpack";
constexpr std::string_view kIndexName = "modrinth.index.json";

struct RawEnv {
  std::optional<std::string> client;
  std::optional<std::string> server;
};

using StringMap = std::map<std::string, std::string>;

// An entry as the JSON states it, before any check. Only the path and the hashes are required when
// reading; otherwise an absent member keeps its default, such as a size of 0 or an empty download
// list.
struct RawFile {
  std::string path;
  StringMap hashes;
  std::optional<RawEnv> env;
  std::vector<std::string> downloads;
  std::uint64_t file_size = 0;
};

// Only the format version is required when reading. The other gaps are left to
// `check_modpack_index`, which can word them better: a missing `game` stays empty and fails the
// comparison with "minecraft".
struct RawIndex {
  std::uint32_t format_version = 0;
  std::string game;
  std::string version_id;
  std::string name;
  std::optional<std::string> summary;
  std::vector<RawFile> files;
  StringMap dependencies;
};

// `message` is the sentence for the user; `detail` carries the technical part, such as the
// parser's text or the path concerned.
core::CoreError invalid(std::string message, std::optional<std::string> detail = std::nullopt) {
  return core::CoreError::area("modpack_invalid", std::move(message), {}, std::move(detail));
}

}  // namespace
}  // namespace varu::content

namespace varu::core::json {

// An object of strings; a key given twice is refused.
template <>
struct Reader<content::StringMap> {
  static Read<content::StringMap> read(const Value& v) {
    auto members = v.members("a map");
    if (!members) return std::unexpected(std::move(members).error());
    content::StringMap out;
    for (const Member m : *members) {
      auto text = m.value().string();
      if (!text) return std::unexpected(std::move(text.error().in_member(m.key)));
      // `emplace` keeps the first value and reports the clash through `second`. Assigning with []
      // would silently let the last value win.
      if (!out.emplace(std::string(m.key), std::move(*text)).second)
        return std::unexpected(m.error(fmt::format("duplicate field `{}`", m.key)));
    }
    return out;
  }
};

template <>
struct Reader<content::RawEnv> {
  static Read<content::RawEnv> read(const Value& v) {
    content::RawEnv e;
    VARU_TRY_VOID(read_record(v, {.name = "RawEnv", .positional = false},
                              {field("client", e.client), field("server", e.server)}));
    return e;
  }
};

template <>
struct Reader<content::RawFile> {
  static Read<content::RawFile> read(const Value& v) {
    content::RawFile f;
    VARU_TRY_VOID(read_record(v, {.name = "RawFile", .positional = false},
                              {required("path", f.path), field("hashes", f.hashes), field("env", f.env),
                               field("downloads", f.downloads), field("fileSize", f.file_size)}));
    return f;
  }
};

template <>
struct Reader<content::RawIndex> {
  static Read<content::RawIndex> read(const Value& v) {
    content::RawIndex i;
    VARU_TRY_VOID(read_record(v, {.name = "RawIndex", .positional = false},
                              {required("formatVersion", i.format_version), field("game", i.game),
                               field("versionId", i.version_id), field("name", i.name), field("summary", i.summary),
                               field("files", i.files), field("dependencies", i.dependencies)}));
    return i;
  }
};

}  // namespace varu::core::json

namespace varu::content {

namespace {

// Lower-cased so that a hash written in capitals equals the same hash in small letters. Gives
// nullopt when the index has no such key.
std::optional<std::string> lowered(const StringMap& hashes, const char* key) {
  const auto at = hashes.find(key);
  if (at == hashes.end()) return std::nullopt;
  return base::lower_ascii(at->second);
}

}  // namespace

// Expects a path already in lower case; the comparisons are exact. The listed suffixes are tested
// at the end of the whole path, while ".app" is tested on each part, since a macOS application is
// a folder.
bool is_program_path(std::string_view lower) {
  static constexpr std::array<std::string_view, 8> kSuffixes = {".exe",     ".bat", ".cmd", ".sh",
                                                                ".command", ".dll", ".so",  ".dylib"};
  for (std::string_view s : kSuffixes)
    if (lower.ends_with(s)) return true;
  // Walks the parts between slashes of either kind. "mods/tool.app/contents/x" yields "mods", then
  // "tool.app", and stops there with true; "mods/a.jar" runs out of parts and gives false.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = lower.find_first_of("/\\", start);
    const std::string_view part =
        lower.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.ends_with(".app")) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

core::Result<PackInfo> check_modpack_index(std::string_view bytes, const core::Endpoints& endpoints) {
  auto doc = json::Document::parse(bytes);
  if (!doc) return core::fail(invalid("This modpack's index is damaged.", doc.error().text()));
  auto raw = json::read_as<RawIndex>(doc->root());
  if (!raw) return core::fail(invalid("This modpack's index is damaged.", raw.error().text()));
  // A reference, not a copy: the moves below empty `raw` piece by piece, so a field must not be
  // read again once it has been moved.
  RawIndex& index = *raw;

  // Comes before the checks on content, so a pack in another format is reported as such and not as
  // a damaged or foreign one.
  if (index.format_version != 1)
    return core::fail(core::CoreError::area("modpack_too_new", "This modpack was made for a newer launcher.", {},
                                            fmt::format("formatVersion {}", index.format_version)));
  if (index.game != "minecraft")
    return core::fail(invalid("This modpack isn't for Minecraft.", fmt::format("game \"{}\"", index.game)));
  const auto minecraft = index.dependencies.find("minecraft");
  // A version made only of blanks counts as missing.
  if (minecraft == index.dependencies.end() || core::is_ascii_blank(minecraft->second))
    return core::fail(invalid("This modpack doesn't say which Minecraft version it needs."));

  PackInfo info;
  info.name = std::move(index.name);
  info.version_id = std::move(index.version_id);
  // A blank summary is left unset, so users of the info need to test only for its presence.
  if (index.summary && !core::is_ascii_blank(*index.summary)) info.summary = std::move(index.summary);
  info.game_version = minecraft->second;
  bool have_loader = false;
  // Each key other than "minecraft" must be a known loader, and at most one may appear. With
  // fabric-loader and forge, the first sets `have_loader` and the second is refused; with no
  // loader key, `info.loader` keeps its default.
  for (const auto& [key, value] : index.dependencies) {  // in byte order
    if (key == "minecraft") continue;
    std::optional<game::Loader> loader;
    if (key == "fabric-loader")
      loader = game::Loader::Fabric;
    else if (key == "quilt-loader")
      loader = game::Loader::Quilt;
    else if (key == "neoforge")
      loader = game::Loader::NeoForge;
    else if (key == "forge")
      loader = game::Loader::Forge;
    // An unknown dependency refuses the pack instead of being passed over, because the pack states
    // that it needs it. Key and version also go along as arguments of the message.
    if (!loader)
      return core::fail(core::CoreError::area(
          "modpack_unsupported",
          fmt::format("This modpack needs {} {}, which Varu Launcher doesn't support yet.", key, value),
          {{"loader", key}, {"version", value}}));
    if (have_loader)
      return core::fail(core::CoreError::area("modpack_two_loaders", "This modpack asks for two mod loaders at once."));
    have_loader = true;
    info.loader = *loader;
    info.loader_version = value;
  }

  // Case-insensitive duplicates: the later file takes the earlier one's place.
  std::unordered_map<std::string, std::size_t> seen;
  // Maps the lower-case path to a position in `info.files`. The positions stay valid because
  // entries are only appended or replaced, never erased.
  seen.reserve(index.files.size());
  info.files.reserve(index.files.size());
  for (RawFile& raw_file : index.files) {
    // A path that would leave the game folder: the pack is damaged (the
    // path itself goes to the details).
    if (auto parts = split_relative_path(raw_file.path); !parts)
      return core::fail(invalid("This modpack is damaged.", core::error_user_message(parts.error())));
    // Taken before the path is moved into the result further down. Lower case serves both the
    // program check and the search for duplicates.
    std::string key = base::lower_ascii(raw_file.path);
    if (is_program_path(key))
      return core::fail(core::CoreError::area(
          "modpack_has_programs", "This modpack contains programs, which modpacks never need.", {}, raw_file.path));
    // A file without `env`, or without a client entry in it, counts as required. The view points
    // into `raw_file.env`, which is not moved from, so it still holds when `optional` is set
    // below.
    const std::string_view client =
        raw_file.env && raw_file.env->client ? std::string_view(*raw_file.env->client) : std::string_view("required");
    // Files not meant for the client are left out here, after the path and program checks but
    // before those on hashes and links. A server-only entry without a hash is therefore fine,
    // while one naming a program still refuses the pack.
    if (client == "unsupported") continue;
    PackFile file;
    file.sha512 = lowered(raw_file.hashes, "sha512");
    file.sha1 = lowered(raw_file.hashes, "sha1");
    // Either hash is enough; only an entry with neither is refused.
    if (!file.sha512 && !file.sha1)
      return core::fail(invalid("This modpack has a file without a hash.", raw_file.path));
    if (raw_file.downloads.empty())
      return core::fail(invalid("This modpack has a file with no download link.", raw_file.path));
    // Every address has to pass, not just the first: one plain http mirror refuses the whole pack,
    // even beside https ones.
    for (const std::string& url : raw_file.downloads) {
      auto parts = core::parse_url_parts(url);
      if (!parts || parts->host.empty() || !is_secure_download_url(url, endpoints))
        return core::fail(core::CoreError::area("modpack_insecure",
                                                "This modpack downloads files over an insecure connection.", {}, url));
      // Lower-cased so that the same host in different spellings is listed once. A foreign host is
      // no error here: it is collected, and the caller decides whether there is consent.
      const std::string host = base::lower_ascii(parts->host);
      if (!is_trusted_download_host(host, endpoints) &&
          std::find(info.foreign_hosts.begin(), info.foreign_hosts.end(), host) == info.foreign_hosts.end())
        info.foreign_hosts.push_back(host);
    }
    file.path = std::move(raw_file.path);
    // Gives later code a single separator: "mods\a.jar" becomes "mods/a.jar".
    std::replace(file.path.begin(), file.path.end(), '\\', '/');
    file.size = raw_file.file_size;
    file.optional = client == "optional";
    file.urls = std::move(raw_file.downloads);
    // With "Mods/A.jar" at position 0 and another file at 1, a later "mods/a.jar" goes into
    // position 0 and the list keeps two entries. `seen` needs no change, as the position is the
    // same.
    if (const auto earlier = seen.find(key); earlier != seen.end()) {
      core::log::warn(kTarget, "modpack lists {} twice (case-insensitively): keeping the later one", file.path);
      info.files[earlier->second] = std::move(file);
    } else {
      seen.emplace(std::move(key), info.files.size());
      info.files.push_back(std::move(file));
    }
  }
  // Summed after the loop, so the size of an entry that was replaced by a later one isn't counted.
  for (const PackFile& f : info.files) info.total_bytes += f.size;
  return info;
}

core::Result<PackInfo> open_modpack(const std::filesystem::path& pack, const core::Endpoints& endpoints) {
  const Archive archive = VARU_TRY(open_pack_archive(pack, "This file isn't a modpack (not a zip archive)."));
  zip_t* zip = archive.zip();
  // Looks for the exact name at the top of the archive, compared with the names as stored; a
  // negative result means it isn't there. The std::string provides the terminating null that a
  // string_view doesn't promise.
  const zip_int64_t at = zip_name_locate(zip, std::string(kIndexName).c_str(), ZIP_FL_ENC_RAW);
  std::optional<PackEntry> entry;
  if (at >= 0) entry = pack_entry(zip, static_cast<std::uint64_t>(at), nullptr);
  if (!entry) {
    // A CurseForge pack says so in its manifest.
    const zip_int64_t manifest_at = zip_name_locate(zip, "manifest.json", ZIP_FL_ENC_RAW);
    // Serves only to give a more helpful error. Whatever goes wrong in here, from an unreadable
    // entry to bad JSON, falls through to the general message that no index was found.
    if (manifest_at >= 0) {
      auto manifest = pack_entry(zip, static_cast<std::uint64_t>(manifest_at), nullptr);
      // A manifest is read only when it states a size within the cap, so this side check can't
      // take in an unlimited amount of data.
      if (manifest && manifest->size && *manifest->size <= kMaxIndexBytes) {
        if (auto file = open_entry(zip, *manifest)) {
          std::string bytes;
          const auto read = stream_entry(file->get(), *manifest, pack, [&](std::string_view piece) -> core::Status {
            bytes.append(piece);
            return {};
          });
          if (read) {
            if (auto doc = json::Document::parse(bytes); doc && doc->root().is_object())
              if (json::string_member(doc->root(), "manifestType") == "minecraftModpack")
                return core::fail(core::CoreError::area(
                    "modpack_curseforge",
                    "CurseForge modpacks can't be opened yet: only Modrinth modpacks (.mrpack) can."));
          }
        }
      }
    }
  }
  // Shared by the two cases below, an absent index and one that can't be opened, so both read the
  // same to the user.
  const auto no_index = [] { return invalid("This file isn't a Modrinth modpack (no modrinth.index.json)."); };
  if (!entry) return core::fail(no_index());
  auto file = open_entry(zip, *entry);
  if (!file) return core::fail(no_index());
  // Has to come before the `reserve` below, which trusts the stated size: after this test it asks
  // for at most `kMaxIndexBytes`, or nothing when no size is stated.
  if (entry->size && *entry->size > kMaxIndexBytes) return core::fail(invalid("This modpack's index is too large."));
  std::string bytes;
  bytes.reserve(entry->size.value_or(0));
  // The stated size bounds the read; a missing one is held to the same cap.
  PackEntry bounded = *entry;
  if (!bounded.size) bounded.size = kMaxIndexBytes;
  // Unlike the manifest, a failed read here is returned as it is, so a broken archive isn't
  // reported as a pack without an index.
  VARU_TRY_VOID(stream_entry(file->get(), bounded, pack, [&](std::string_view piece) -> core::Status {
    bytes.append(piece);
    return {};
  }));
  return check_modpack_index(bytes, endpoints);
}

}  // namespace varu::content
