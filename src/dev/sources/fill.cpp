/*
 * Finds the latest server build of a project by reading up to three JSON documents in turn: the
 * project's version list, the details of one version, and that version's latest build.
 * find_fill_build drives the chain; each request is built from the result before it, and the first
 * failure ends the lookup. The Reader specialisations turn a body into small records, and
 * read_body is the parser handed to the cached GET. A caller that names a version skips the first
 * document. Otherwise the newest stable version is picked by comparing the leading numbers of the
 * listed texts.
 */
#include "dev/sources/fill.h"

#include <charconv>
#include <cwctype>

#include <fmt/format.h>

#include "core/http/cache.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/util/utf8.h"
#include "dev/sources/fetch_name.h"
#include "dev/sources/url_segment.h"

namespace varu::dev::sources {

namespace json = core::json;

namespace {

constexpr std::uint64_t kFillFreshSecs = 600;

struct FillJavaVersion {
  std::uint32_t minimum = 0;
};
struct FillJava {
  FillJavaVersion version;
};
struct FillVersionInfo {
  // Empty when the document has no `java` member or a null one. A `java` object without its
  // `version` makes the whole document unreadable instead.
  std::optional<FillJava> java;
};
struct FillVersion {
  FillVersionInfo version;
};
struct FillChecksums {
  std::string sha256;
};
struct FillDownload {
  std::string name;
  FillChecksums checksums;
  std::uint64_t size = 0;
  std::string url;
};
struct FillBuild {
  // Unsigned and whole, so an id of -1 or 1.5 fails the read as a JSON error rather than being
  // wrapped or rounded.
  std::uint64_t id = 0;
  std::map<std::string, FillDownload> downloads;
};

}  // namespace
}  // namespace varu::dev::sources

namespace varu::core::json {

namespace src = varu::dev::sources;

template <>
struct Reader<src::FillJavaVersion> {
  static Read<src::FillJavaVersion> read(const Value& v) {
    src::FillJavaVersion r;
    VARU_TRY_VOID(read_record(v, {.name = "FillJavaVersion", .positional = false}, {required("minimum", r.minimum)}));
    return r;
  }
};
template <>
struct Reader<src::FillJava> {
  static Read<src::FillJava> read(const Value& v) {
    src::FillJava r;
    VARU_TRY_VOID(read_record(v, {.name = "FillJava", .positional = false}, {required("version", r.version)}));
    return r;
  }
};
template <>
struct Reader<src::FillVersionInfo> {
  static Read<src::FillVersionInfo> read(const Value& v) {
    src::FillVersionInfo r;
    VARU_TRY_VOID(read_record(v, {.name = "FillVersionInfo", .positional = false}, {field("java", r.java)}));
    return r;
  }
};
template <>
struct Reader<src::FillVersion> {
  static Read<src::FillVersion> read(const Value& v) {
    src::FillVersion r;
    VARU_TRY_VOID(read_record(v, {.name = "FillVersion", .positional = false}, {required("version", r.version)}));
    return r;
  }
};
template <>
struct Reader<src::FillChecksums> {
  static Read<src::FillChecksums> read(const Value& v) {
    src::FillChecksums r;
    VARU_TRY_VOID(read_record(v, {.name = "FillChecksums", .positional = false}, {required("sha256", r.sha256)}));
    return r;
  }
};
template <>
struct Reader<src::FillDownload> {
  static Read<src::FillDownload> read(const Value& v) {
    src::FillDownload r;
    VARU_TRY_VOID(read_record(v, {.name = "FillDownload", .positional = false},
                              {required("name", r.name), required("checksums", r.checksums),
                               required("size", r.size), required("url", r.url)}));
    return r;
  }
};

// A map of the object's members; a repeated name keeps the later value.
template <class T>
Read<std::map<std::string, T>> read_last_wins_map(const Value& v) {
  auto members = v.object();
  if (!members) return std::unexpected(std::move(members).error());
  std::map<std::string, T> out;
  for (const Member& m : *members) {
    auto item = read_as<T>(m.value());
    if (!item) return std::unexpected(std::move(item).error());
    // The value is parsed before it replaces an earlier one, so an unreadable member fails the map
    // even if a later member repeats its name.
    out.insert_or_assign(std::string(m.key), std::move(*item));
  }
  return out;
}

template <>
struct Reader<src::FillBuild> {
  static Read<src::FillBuild> read(const Value& v) {
    src::FillBuild r;
    // `downloads` goes through `custom` because its keys are data: a repeated key there is
    // accepted, while a repeated field of a record is an error.
    VARU_TRY_VOID(read_record(v, {.name = "FillBuild", .positional = false},
                              {required("id", r.id), custom(
                                                         "downloads",
                                                         [&r](const Value& d) -> ReadStatus {
                                                           r.downloads = VARU_TRY(
                                                               read_last_wins_map<src::FillDownload>(d));
                                                           return {};
                                                         },
                                                         true)}));
    return r;
  }
};

// Group name to the texts of its array; other values are skipped.
template <>
struct Reader<src::FillProject> {
  static Read<src::FillProject> read(const Value& v) {
    src::FillProject r;
    const auto groups = [&r](const Value& g) -> ReadStatus {
      auto members = g.object();
      if (!members) return std::unexpected(std::move(members).error());
      for (const Member& m : *members) {
        std::vector<std::string> texts;
        const Value value = m.value();
        // A group that isn't an array still reaches the insert below with an empty list. With
        // {"1":["1.0"],"1":7} the second member therefore wipes out the first one's texts.
        if (value.is_array()) {
          auto elements = value.array();
          if (!elements) return std::unexpected(std::move(elements).error());
          // Elements are filtered one by one, so [7,null,"1.2"] gives just "1.2" and odd entries
          // don't cost the whole document.
          for (const Value& e : *elements)
            if (e.is_string())
              if (auto s = e.string()) texts.push_back(std::move(*s));
        }
        r.versions.insert_or_assign(std::string(m.key), std::move(texts));
      }
      return {};
    };
    VARU_TRY_VOID(read_record(v, {.name = "FillProject", .positional = false}, {custom("versions", groups, true)}));
    return r;
  }
};

}  // namespace varu::core::json

namespace varu::dev::sources {

namespace {

// The URL is passed on as the document's context, so a JSON error says which address sent the
// unreadable body.
template <class T>
core::Result<T> read_body(std::string_view url, std::string_view body) {
  return json::read_document(body, url, json::read_as<T>);
}

// Collects the leading numeric pieces and stops at the first that is empty, not all digits, or too
// large for 64 bits. "1.21.4-pre1" gives [1,21,4], "25w14a" gives an empty list, and "1..2" gives
// [1].
std::vector<std::uint64_t> dotted_numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find_first_of(".-", pos);
    std::string_view piece = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // std::from_chars doesn't accept a plus sign, so one is dropped here: "+2.0" gives [2,0]. A
    // lone "+" becomes empty and ends the loop.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t n = 0;
    if (piece.empty()) break;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // Both tests are needed: `ec` catches a piece with no leading digit and an overflow, `ptr`
    // catches letters after digits, as in "25w14a", where parsing stops after 25.
    if (ec != std::errc() || ptr != piece.data() + piece.size()) break;
    out.push_back(n);
    if (end == std::string_view::npos) break;
    // After a trailing separator `pos` equals the text's size, which substr allows; the empty
    // piece then ends the loop.
    pos = end + 1;
  }
  return out;
}

// Works on the first code point rather than the first byte, so a multi-byte letter isn't split.
// "paper" becomes "Paper" for messages; text that doesn't decode at its start comes back
// unchanged.
std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  const auto step = core::utf8_decode_at(text, 0);
  if (!step.ok) return std::string(text);
  std::string out;
  core::utf8_append(out, static_cast<char32_t>(std::towupper(static_cast<std::wint_t>(step.code_point))));
  out.append(text.substr(step.length));
  return out;
}

}  // namespace

core::Result<FillProject> read_fill_project(std::string_view url, std::string_view body) {
  return read_body<FillProject>(url, body);
}

// The lists compare number by number, so 1.21.10 is above 1.21.9, which a text comparison would
// reverse. Equal doesn't mean the same text: "1.21.4-pre1" and "1.21.4" both read as [1,21,4].
std::strong_ordering compare_dotted_versions(std::string_view a, std::string_view b) {
  return dotted_numbers(a) <=> dotted_numbers(b);
}

std::optional<std::string> newest_stable_version(const FillProject& project) {
  std::optional<std::string> best;
  for (const auto& [group, texts] : project.versions) {
    for (const auto& text : texts) {
      // The comparison can't see suffixes: "1.21.5-pre1" would read as [1,21,5] and beat "1.21.4",
      // so hyphenated texts have to be dropped before it.
      if (text.find('-') != std::string::npos) continue;
      // `<=` lets a later equal text replace the earlier one. Groups are met in the map's key
      // order, not the document's, and texts in list order within a group.
      if (!best || compare_dotted_versions(*best, text) <= 0) best = text;
    }
  }
  return best;
}

core::CoreError version_not_found_error(core::CoreError error, std::string_view project, std::string_view version) {
  const auto* n = error.get<core::NetworkError>();
  // Other network failures and unreadable documents pass through, so that an outage isn't reported
  // as a version that doesn't exist.
  if (n && n->status == 404)
    return core::CoreError::area("dev_version_not_found",
                                 fmt::format("{} has no version {}.", upper_first(project), version));
  return error;
}

core::Result<ServerSource> find_fill_build(const core::Http& http, std::string_view fill_base,
                                           std::string_view project, const std::optional<std::string>& version) {
  // One window serves all three requests, so a newly published build can stay unseen for up to ten
  // minutes.
  const auto fresh = core::Freshness::max_age(kFillFreshSecs);
  std::string wanted;
  if (version) {
    // Taken as given, without a look at the project's list, which is how a hyphenated version such
    // as "3.4.0-SNAPSHOT" can be found.
    wanted = *version;
  } else {
    const std::string project_url = fmt::format("{}/projects/{}", fill_base, project);
    auto doc = VARU_TRY(name_fetch(core::get_cached<FillProject>(http, project_url, fresh, read_fill_project),
                                   fmt::format("the list of {} versions", upper_first(project))));
    auto newest = newest_stable_version(doc);
    if (!newest) return core::fail(core::CoreError::not_found(fmt::format("A stable {} version", project)));
    wanted = std::move(*newest);
  }
  // The version is encoded as one path segment, so a slash or question mark in it can't change
  // which resource is asked for. The build URL below extends this one and inherits the encoding.
  const std::string version_url = fmt::format("{}/projects/{}/versions/{}", fill_base, project, url_segment(wanted));
  auto info = name_fetch(core::get_cached<FillVersion>(http, version_url, fresh, read_body<FillVersion>),
                         fmt::format("the details of {} {}", upper_first(project), wanted));
  // Checked by hand instead of with VARU_TRY because a 404 here means an unknown version. A 404 of
  // the project list or the latest build stays a network error.
  if (!info) return core::fail(version_not_found_error(std::move(info).error(), project, wanted));
  const std::string build_url = fmt::format("{}/builds/latest", version_url);
  auto build = VARU_TRY(name_fetch(core::get_cached<FillBuild>(http, build_url, fresh, read_body<FillBuild>),
                                   fmt::format("the latest {} {} build", upper_first(project), wanted)));
  // Other entries, such as "mojang-mappings", don't count as a server jar; a build with just those
  // is reported as invalid data.
  auto jar = build.downloads.find("server:default");
  if (jar == build.downloads.end())
    return core::fail(
        core::CoreError::invalid_data(fmt::format("{} {} build {}", project, wanted, build.id), "no server download"));
  ServerSource out;
  out.download.url = std::move(jar->second.url);
  out.download.name = std::move(jar->second.name);
  out.download.size = jar->second.size;
  out.download.digest = ExpectedDigest{ExpectedDigest::Kind::Sha256, std::move(jar->second.checksums.sha256)};
  // `wanted` is moved out here, after the last URL and message that need it.
  out.version = std::move(wanted);
  out.build = std::to_string(build.id);
  // Without a `java` record the major version stays unset, leaving the caller to tell "unknown"
  // from a number.
  if (info->version.java) out.java_major = info->version.java->version.minimum;
  return out;
}

}  // namespace varu::dev::sources
