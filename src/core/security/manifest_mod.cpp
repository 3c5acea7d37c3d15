/*
 * Turns one element of the manifest's `mods` into a checked ManifestMod in two stages: record
 * readers copy the JSON into raw structs and refuse malformed shapes, then read_manifest_mod
 * applies the rules on text, sizes and addresses. A fault in the id, name, modId or a dependency
 * ends the read with an error. A bad instance target or release is only noted in the caller's
 * problem list and left out, which is why both stay unparsed documents until their own turn.
 * check_release holds the rules for one release and passes its address to check_mod_url, which
 * other code can also call directly.
 */
#include "core/security/manifest_mod.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "core/json/record.h"
#include "core/security/hosts.h"
#include "core/security/json_values.h"
#include "core/security/text_rules.h"
#include "core/util/url_parts.h"

namespace varu::core::security {

using base::is_ascii_alnum;
using base::is_ascii_digit;
using base::is_ascii_lower;

namespace {

// 1 to 64 of ASCII letters, digits, '+', '-', '.', '_', at least one letter or digit.
std::optional<std::string> check_version_text(std::string_view text);

// Inclusive limit of 64 * 1024 * 1024 bytes: a release of exactly this size is kept, one byte more
// is not.
constexpr std::size_t kMaxModSize = 67'108'864;
// The closing slash matters: without it a sibling folder such as /launcher/mods-old/ would match
// too.
constexpr std::string_view kModPathPrefixes[] = {"/launcher/mods/", "/launcher-staging/mods/"};

struct RawDependency {
  std::string modrinth;
  std::string title;
  // Stays true when the key is absent, so a dependency is optional only if the manifest says so.
  bool required = true;
};

// Instances and releases are held as documents so that one malformed element can be reported
// alone. Dependencies are parsed together with the mod, so a malformed one fails the whole record.
struct RawMod {
  std::string id;
  std::string name;
  std::string mod_id;
  std::vector<json::Document> instances;  // each sorted
  std::vector<RawDependency> dependencies;
  std::vector<json::Document> releases;  // each sorted
};

// The returned field holds a reference to `out` and fills it when the record is read, so the
// vector must outlive that read; read_raw_mod builds and uses the field in one statement. Only the
// array is unpacked here, and the shape of its elements is left to later readers.
json::Field raw_values(std::string_view key, std::vector<json::Document>& out, bool required) {
  return json::custom(
      key,
      [&out](const json::Value& v) -> json::ReadStatus {
        out = VARU_TRY(array_documents(v));
        return {};
      },
      required);
}

}  // namespace
}  // namespace varu::core::security

// The specialization has to be seen before read_raw_mod reads a vector of RawDependency, and it
// can't be declared inside the security namespace. That is why the namespaces close above and open
// again below.
template <>
struct varu::core::json::Reader<varu::core::security::RawDependency> {
  static Read<varu::core::security::RawDependency> read(const Value& v) {
    varu::core::security::RawDependency d;
    VARU_TRY_VOID(read_record(v, varu::core::security::strict_record("RawDependency"),
                              {required("modrinth", d.modrinth), required("title", d.title), field("required", d.required)}));
    return d;
  }
};

namespace varu::core::security {
namespace {

// `instances` must be present but may be an empty array; `dependencies` and `releases` may be left
// out, which leaves their vectors empty.
json::Read<RawMod> read_raw_mod(const json::Value& v) {
  RawMod m;
  VARU_TRY_VOID(json::read_record(v, strict_record("RawMod"),
                                  {json::required("id", m.id), json::required("name", m.name),
                                   json::required("modId", m.mod_id), raw_values("instances", m.instances, true),
                                   json::field("dependencies", m.dependencies),
                                   raw_values("releases", m.releases, false)}));
  return m;
}

// Doesn't judge the kind it reads, so the caller can report an unknown kind in its own words,
// apart from a malformed target.
json::Read<std::string> read_target_kind(const json::Value& v) {
  std::string kind;
  VARU_TRY_VOID(json::read_record(v, strict_record("RawTarget"), {json::required("kind", kind)}));
  return kind;
}

// Sizes that aren't unsigned integers, such as -1 or 1.5, already fail here; the range is left to
// check_release. A null `minLoader` reads like an absent one.
json::Read<ManifestRelease> read_raw_release(const json::Value& v) {
  ManifestRelease r;
  VARU_TRY_VOID(json::read_record(
      v, strict_record("RawRelease"),
      {json::required("version", r.version), json::required("minecraft", r.minecraft),
       json::required("loader", r.loader), json::required("file", r.file), json::required("url", r.url),
       json::required("sha1", r.sha1), json::required("sha512", r.sha512), json::required("size", r.size),
       json::field("minLoader", r.min_loader)}));
  return r;
}

// The label of a release's problems, from the raw element where it can.
std::string release_label(const std::string& mod_id, const json::Value& element) {
  // Works on the raw element because the label is also needed when the release can't be read. A
  // bare string in place of a release of mod "sodium" gives "sodium@? for ?".
  return fmt::format("{}@{} for {}", mod_id, json::string_member(element, "version").value_or("?"),
                     json::string_member(element, "minecraft").value_or("?"));
}

// A digit or punctuation mark may come first here, whereas valid_loader_mod_id wants a letter in
// front and takes no dot.
bool valid_mod_key(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(),
                     [](char c) { return is_ascii_lower(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == '-'; });
}

// The length test comes first, so front() is never called on an empty string.
bool valid_loader_mod_id(std::string_view id) {
  return id.size() >= 2 && id.size() <= 64 && is_ascii_lower(id.front()) &&
         std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_lower(c) || is_ascii_digit(c) || c == '_' || c == '-'; });
}

// Five characters is the shortest name with something before the extension, as in "a.jar". The
// character set has no slash, so the name can't hold a folder part.
bool valid_jar_name(std::string_view f) {
  return f.size() >= 5 && f.size() <= 128 && f.ends_with(".jar") && f.front() != '.' &&
         std::all_of(f.begin(), f.end(), [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; });
}

// The limit counts Unicode scalars after trimming, not bytes: 64 two-byte characters pass, and
// blanks alone count as 0 and fail.
bool title_ok(std::string_view title) {
  const std::size_t n = scalar_count(trim_unicode(title));
  return n >= 1 && n <= 64;
}

// Gives the first fault found, or nullopt for a good release. The order of the tests decides which
// message a release with several faults gets.
std::optional<std::string> check_release(const ManifestRelease& r) {
  if (auto e = check_version_text(r.version)) return fmt::format("version: {}", *e);
  if (auto e = check_version_text(r.minecraft)) return fmt::format("minecraft: {}", *e);
  // Nothing but "fabric" gets past this line, which keeps the promise made for
  // ManifestRelease::loader.
  if (r.loader != "fabric") return fmt::format("loader \"{}\" (this launcher installs {})", r.loader, "fabric");
  if (!valid_jar_name(r.file)) return fmt::format("file: \"{}\" isn't a jar's file name", r.file);
  if (auto e = check_mod_url(r.url)) return fmt::format("url: {}", *e);
  if (!lower_hex_of_length(r.sha1, 40)) return std::string("sha1: 40 lowercase hex digits");
  if (!lower_hex_of_length(r.sha512, 128)) return std::string("sha512: 128 lowercase hex digits");
  if (r.size < 1 || r.size > kMaxModSize) return fmt::format("size: 1 to {} bytes", kMaxModSize);
  // An absent value is fine, but one that is present must be a version, so an empty string is
  // refused.
  if (r.min_loader)
    if (auto e = check_version_text(*r.min_loader)) return fmt::format("minLoader: {}", *e);
  return std::nullopt;
}

std::optional<std::string> check_version_text(std::string_view text) {
  const bool chars_ok = std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
  });
  // The empty test is needed because all_of holds for an empty range. The any_of turns away
  // punctuation alone: "..." passes the character test but has no letter or digit.
  if (!text.empty() && text.size() <= 64 && chars_ok && std::any_of(text.begin(), text.end(), is_ascii_alnum))
    return std::nullopt;
  return fmt::format("\"{}\" isn't a version", text);
}

}  // namespace

// Gives the reason for a refusal, or nullopt when the address is accepted. The path is looked at
// last, once scheme, host and port match the download origin.
std::optional<std::string> check_mod_url(std::string_view text) {
  auto url = parse_url_parts(text);
  if (!url) return fmt::format("not a URL ({})", url.error());
  if (!url->user.empty() || !url->password.empty()) return std::string("credentials in the URL");
  if (url->query_or_fragment) return std::string("a query or fragment");
  // Scheme, host and port are compared with the configured origin rather than with constants, so
  // an endpoint override changes what is accepted.
  const DownloadOrigin origin = maker_download_origin();
  if (url->scheme != origin.scheme) return std::string("not https");
  if (url->host != origin.host) return fmt::format("{} isn't {}", url->host, origin.host);
  if (url->port != origin.port) return std::string("not the default port");
  const std::string_view path = url->path;
  bool ok = std::any_of(std::begin(kModPathPrefixes), std::end(kModPathPrefixes),
                        [&](std::string_view p) { return path.starts_with(p); }) &&
            !path.ends_with('/');
  // A good prefix isn't enough, since dot segments could lead out of the folder again. For
  // /launcher/mods/../../etc/a.jar the segments are "", "launcher", "mods" and then "..", which
  // clears `ok` and ends the loop.
  for (std::size_t start = 0; ok && start < path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") ok = false;
    // Steps over the slash. After the last segment `end` is the path's size, so `start` passes it
    // and the loop stops.
    start = end + 1;
  }
  if (!ok) return fmt::format("not a file under {} or {}", kModPathPrefixes[0], kModPathPrefixes[1]);
  return std::nullopt;
}

TextResult<ManifestMod> read_manifest_mod(const json::Value& entry,
                                                          std::vector<EntryProblem>& problems) {
  auto raw = read_sorted(entry, read_raw_mod);
  if (!raw) return std::unexpected(std::move(raw).error());

  if (!valid_mod_key(raw->id))
    return std::unexpected(fmt::format("id: {}", fmt::format("1 to {} lowercase letters, digits, '.', '_' or '-'", 64)));
  // A view into raw->name, so that string must stay unmoved until the copy into mod.name below.
  const std::string_view name = trim_unicode(raw->name);
  if (const std::size_t n = scalar_count(name); n < 1 || n > 64)
    return std::unexpected(std::string("name: 1 to 64 characters"));
  if (!valid_loader_mod_id(raw->mod_id))
    return std::unexpected(fmt::format("modId: \"{}\" isn't a mod id", raw->mod_id));

  ManifestMod mod;
  // Copied, not moved: raw->id is still needed for the problem contexts and release labels below.
  mod.id = raw->id;
  mod.name = std::string(name);
  mod.mod_id = raw->mod_id;

  const std::string instances_context = fmt::format("{} instances", raw->id);
  for (const auto& target : raw->instances) {
    auto kind = read_sorted(target.root(), read_target_kind);
    if (!kind) {
      problems.push_back({std::move(kind).error(), instances_context});
    } else if (*kind == kOptimizedInstanceKind) {
      // The set absorbs a repeated kind, which therefore isn't reported as a problem.
      mod.instances.insert(*kind);
    } else {
      problems.push_back({fmt::format("unknown kind \"{}\"", *kind), instances_context});
    }
  }

  // Dependencies are checked after the instances and before the releases. When one is refused,
  // instance problems are already in the caller's list and no release has been looked at.
  for (const auto& d : raw->dependencies) {
    if (d.modrinth.size() != 8 || !std::all_of(d.modrinth.begin(), d.modrinth.end(), is_ascii_alnum))
      return std::unexpected(fmt::format("dependency \"{}\": not a Modrinth project id", d.modrinth));
    if (!title_ok(d.title))
      return std::unexpected(fmt::format("dependency {}: a title of 1 to 64 characters", d.modrinth));
    // Ids are compared exactly, so two that differ only in case count as different projects.
    if (std::any_of(mod.dependencies.begin(), mod.dependencies.end(),
                    [&](const ManifestDependency& k) { return k.modrinth == d.modrinth; }))
      return std::unexpected(fmt::format("dependency {} twice", d.modrinth));
    mod.dependencies.push_back({d.modrinth, std::string(trim_unicode(d.title)), d.required});
  }

  // The label is made before the release is parsed, so both kinds of failure below can use it.
  for (const auto& element : raw->releases) {
    std::string label = release_label(raw->id, element.root());
    auto release = read_sorted(element.root(), read_raw_release);
    if (!release) {
      problems.push_back({std::move(release).error(), std::move(label)});
      continue;
    }
    if (auto e = check_release(*release)) {
      problems.push_back({std::move(*e), std::move(label)});
      continue;
    }
    // Only kept releases count, so the first valid one for a pair wins and a refused one doesn't
    // block a later one. With 0.5.8 and then 0.6.0 both for 1.21, the second is reported and
    // dropped.
    if (std::any_of(mod.releases.begin(), mod.releases.end(), [&](const ManifestRelease& k) {
          return k.minecraft == release->minecraft && k.loader == release->loader;
        })) {
      problems.push_back({"a second release for this Minecraft version and loader", std::move(label)});
      continue;
    }
    mod.releases.push_back(std::move(*release));
  }
  return mod;
}

}  // namespace varu::core::security
