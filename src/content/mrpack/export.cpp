/*
 * Builds a modpack archive from an instance in one pass: collect the chosen files, hash them, look
 * the hashes up on Modrinth, then split them into links for the index and overrides for the
 * archive. `export_modpack` drives the steps in that order and checks for cancellation between
 * them, because the hashing reports it through the task alone. A file that fails any link test
 * falls back to the overrides, so a failed lookup makes a bigger pack instead of an error.
 * `place_exported_pack` does the writing to disk and turns errors on its own file into one the
 * player can read.
 */
#include "content/mrpack/export.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.h"
#include "content/content/index.h"
#include "content/modrinth/lookups.h"
#include "content/mrpack/open.h"
#include "content/util/download_hosts.h"
#include "content/util/hash_text.h"
#include "content/util/zip_archive.h"
#include "core/command_error.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "core/util/staged_file.h"
#include "core/util/temp_sweep.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"

namespace varu::core::json {

template <>
struct Writer<content::LeftOutLink> {
  static ordered_json write(const content::LeftOutLink& link) {
    static constexpr std::array<std::string_view, 2> kKinds = {"folder", "file"};
    return WriteFields{rows::field("path", link.path), rows::variant("kind", link.kind, kKinds, rows::Need::Required)}
        .write();
  }
};

}  // namespace varu::core::json

namespace varu::content {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::string_view kTarget = "varu_content::mrpack";
constexpr std::string_view kIndexName = "modrinth.index.json";

struct LoaderKey {
  std::string_view key;
  std::string_view display;
};

// None means the pack gets no loader entry, which is right for Vanilla; the return after the
// switch gives the same for a value outside the enumerators. `key` goes into the index, `display`
// into the error text.
std::optional<LoaderKey> loader_key(game::Loader loader) {
  switch (loader) {
    case game::Loader::Vanilla: return std::nullopt;
    case game::Loader::Fabric: return LoaderKey{"fabric-loader", "Fabric"};
    case game::Loader::Quilt: return LoaderKey{"quilt-loader", "Quilt"};
    case game::Loader::NeoForge: return LoaderKey{"neoforge", "NeoForge"};
    case game::Loader::Forge: return LoaderKey{"forge", "Forge"};
  }
  return std::nullopt;
}

void step(const core::TaskHandle& task, std::string code, std::string english) {
  task.set_stage(core::Phrase{std::move(code), {}, std::move(english)});
}

// The candidate's download, when Modrinth knows it by its SHA-1 as a file
// served from a trusted host over a secure URL and with the same SHA-512.
std::optional<ExportLink> link_of(const ExportHash& hashed, const VersionsByHash& answer) {
  // The SHA-1 is the lookup key and the index needs both hashes, so a candidate lacking either
  // can't become a link and ends up in the overrides.
  if (!hashed.sha1 || !hashed.sha512 || answer.empty()) return std::nullopt;
  const auto found = answer.find(*hashed.sha1);
  if (found == answer.end()) return std::nullopt;
  // The answer maps a hash to a whole version, which may hold several files, so the one with this
  // SHA-1 has to be picked out before its URL is used.
  const auto file = std::ranges::find_if(found->second.files, [&](const VersionFile& f) {
    return f.hashes.sha1 && same_hex_text(*f.hashes.sha1, *hashed.sha1);
  });
  if (file == found->second.files.end()) return std::nullopt;
  const core::Endpoints& endpoints = core::Endpoints::process();
  const auto parts = core::parse_url_parts(file->url);
  // The parse result is tested first because the host test dereferences it. The host is lowercased
  // so that the case used in the URL doesn't decide the match.
  if (!parts || !is_secure_download_url(file->url, endpoints) ||
      !is_trusted_download_host(base::lower_ascii(parts->host), endpoints))
    return std::nullopt;
  // A SHA-512 missing from the answer doesn't rule the file out; a different one does. The link
  // carries the candidate's own hashes and size, and takes just the URL from Modrinth.
  if (file->hashes.sha512 && !same_hex_text(*file->hashes.sha512, *hashed.sha512)) return std::nullopt;
  return ExportLink{hashed.file.key, *hashed.sha1, *hashed.sha512, file->url, hashed.file.size};
}

core::CoreError name_missing() { return core::CoreError::area("export_name_missing", "The pack needs a name."); }

}  // namespace

json::Read<ExportSpec> read_export_spec(const json::Value& v) {
  ExportSpec s;
  VARU_TRY_VOID(json::read_record(v, {.name = "ExportSpec"},
                                  {
                                      json::required("name", s.name),
                                      json::required("version", s.version),
                                      json::field("summary", s.summary),
                                      json::custom(
                                          "parts",
                                          [&](const json::Value& p) -> json::ReadStatus {
                                            // An error inside the nested parts record leaves
                                            // through this callback and fails the whole spec.
                                            s.parts = VARU_TRY(read_export_parts(p));
                                            return {};
                                          },
                                          true),
                                  }));
  return s;
}

nlohmann::ordered_json exported_pack_json(const ExportedPack& pack) {
  namespace rows = core::json::rows;
  return core::json::WriteFields{
      rows::field("path", pack.path),
      rows::field("linked", pack.linked),
      rows::field("included", pack.included),
      rows::field("sizeBytes", pack.size_bytes),
      rows::field("offline", pack.offline),
      rows::field("leftOut", pack.left_out, rows::Omit::Default),
  }
      .write();
}

core::Result<std::map<std::string, std::string>> pack_dependencies(const ContentTarget& target) {
  // For example, Fabric 0.16.0 on game 1.21 gives {"fabric-loader": "0.16.0", "minecraft":
  // "1.21"}; a Vanilla target stops at the single `minecraft` entry.
  std::map<std::string, std::string> out{{"minecraft", target.game_version}};
  const auto key = loader_key(target.loader);
  if (!key) return out;
  if (!target.loader_version) {
    const std::string display(key->display);
    return core::fail(core::CoreError::area(
        "export_loader_unknown",
        "Play this instance once before exporting it: its " + display + " version isn't known yet.",
        {{"loader", display}}));
  }
  out.emplace(std::string(key->key), *target.loader_version);
  return out;
}

void order_override_files(std::vector<OverrideFile>& overrides) {
  // The sort has to come first, since `unique` drops neighbours only, and has to be stable so that
  // the earlier of two equal paths survives: b (first), a, b (second) becomes a, b (first).
  std::ranges::stable_sort(overrides, {}, &OverrideFile::rel_path);
  const auto repeated = std::ranges::unique(overrides, {}, &OverrideFile::rel_path);
  overrides.erase(repeated.begin(), repeated.end());
}

core::Result<std::string> export_index_text(const ExportSpec& trimmed, const std::vector<ExportLink>& links,
                                            const std::map<std::string, std::string>& dependencies) {
  // `ordered_json` keeps insertion order, so the order of the assignments below is the order of
  // the keys in the text.
  nlohmann::ordered_json index = nlohmann::ordered_json::object();
  index["formatVersion"] = 1;
  index["game"] = "minecraft";
  index["versionId"] = trimmed.version;
  index["name"] = trimmed.name;
  // Without a summary the key is absent rather than null.
  if (trimmed.summary) index["summary"] = *trimmed.summary;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const ExportLink& link : links) {
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    file["path"] = link.path;
    file["hashes"] = {{"sha1", link.sha1}, {"sha512", link.sha512}};
    file["downloads"] = nlohmann::ordered_json::array({link.url});
    file["fileSize"] = link.size;
    files.push_back(std::move(file));
  }
  index["files"] = std::move(files);
  nlohmann::ordered_json deps = nlohmann::ordered_json::object();
  for (const auto& [key, version] : dependencies) deps[key] = version;  // the map's byte order
  index["dependencies"] = std::move(deps);
  return json::write_pretty(index, std::string(kIndexName));
}

namespace {

// The index first, then each override file streamed 256 KiB at a time,
// advancing the task's done count; stops with `Cancelled` before an entry
// or a piece once the task is cancelled.
core::Status write_pack_archive(const fs::path& temp, std::string_view index,
                                const std::vector<OverrideFile>& overrides, const core::TaskHandle& task) {
  ZipWriter zip = VARU_TRY(ZipWriter::create(temp));
  // The index isn't counted as progress; the byte total set by `export_modpack` covers the
  // override files alone.
  VARU_TRY(zip.add_bytes(kIndexName, index));
  const ZipWriter::Stream stream{
      .on_piece = [&task](std::uint64_t n) { task.advance(n); },
      .cancelled = [&task] { return task.is_cancelled(); },
  };
  for (const OverrideFile& file : overrides) {
    if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());
    VARU_TRY(zip.add_file("overrides/" + file.rel_path, file.path, stream));
  }
  // The result of closing is the result of the write, so an archive that can't be finished counts
  // as a failure.
  return zip.close();
}

// A failure of the pack's own file (`io` on the temporary file it is
// written through, or on the output it is renamed to) as the player's
// file: `export_write_failed` "{path} couldn't be written: {reason}." with
// the output, the system's words for the error and, as the detail, the
// output with what failed. Any other error (a file of the instance that
// can't be read) is left as it is.
core::CoreError as_write_failure(core::CoreError e, const fs::path& temp, const fs::path& output) {
  const auto* io = e.get<core::IoError>();
  // The path tells the two kinds of read and write errors apart: an `IoError` on an override's
  // source file matches neither path and passes through unchanged.
  if (!io || (io->path != temp && io->path != output)) return e;
  std::string reason = io->source.code.message();
  // The reason ends up in the middle of a sentence, so "No space left on device" becomes
  // "/x/a.mrpack couldn't be written: no space left on device."
  if (!reason.empty()) reason[0] = base::to_ascii_lower(reason[0]);
  const std::string path = core::path_display(output);
  std::string detail = fmt::format("{}: {}", path, io->source.text);
  // Walks the chain of causes from the outermost inward, joining them with colons, so the detail
  // keeps what the short message drops.
  for (auto link = io->source.cause; link; link = link->cause) detail += ": " + link->text;
  return core::CoreError::area("export_write_failed", fmt::format("{} couldn't be written: {}.", path, reason),
                               {{"path", path}, {"reason", reason}}, std::move(detail));
}

}  // namespace

core::Result<ExportedPack> place_exported_pack(const fs::path& output, std::string_view index,
                                               const std::vector<OverrideFile>& overrides, const core::TaskHandle& task,
                                               std::uint64_t linked, bool offline, const fs::path& marks) {
  // Chosen before anything is opened because the mark and the staged file must name the same path.
  const fs::path temp = core::temp_path_for(output);
  // Beside the player's file, out of the data folder's sweep: marked there,
  // so that the next start removes what a kill leaves.
  const core::OutsideTempMark marked(marks, temp);
  // Staged owner-only, with the mode of a file it replaces; the ZIP writer
  // renames a temporary of its own over it, made no wider. Removed on a
  // failure.
  fs::path staged_temp = temp;
  // The lambda gives the failing steps a single exit: the staged file is destroyed on return, and
  // the error is translated afterwards in one place.
  const auto written = [&]() -> core::Status {
    core::StagedFile staged =
        VARU_TRY(core::StagedFile::open(output, {.sync = false, .create_parents = false, .temp = temp}));
    // Copied out because `staged` is gone by the time the error is compared with this path.
    staged_temp = staged.temp();
    staged.hand_over();
    VARU_TRY(write_pack_archive(staged.temp(), index, overrides, task));
    // Must stay between the write and `place()`: an archive that doesn't open as a pack then fails
    // while the output path is still untouched.
    VARU_TRY(open_modpack(staged.temp()));
    return staged.place();
  }();
  if (!written) return core::fail(as_write_failure(written.error(), staged_temp, output));
  struct stat st;
  // Measures the finished archive after the rename. `left_out` stays empty here; `export_modpack`
  // fills it in.
  if (::stat(output.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(output, errno));
  return ExportedPack{.path = core::path_display(output),
                      .linked = linked,
                      .included = overrides.size(),
                      .size_bytes = static_cast<std::uint64_t>(st.st_size),
                      .offline = offline};
}

core::Result<ExportedPack> export_modpack(ModrinthClient& client, const ContentTarget& target, const ExportSpec& spec,
                                          const fs::path& output, const core::TaskHandle& task) {
  // Everything written to the pack comes from this trimmed copy; the caller's spec isn't changed.
  ExportSpec clean{
      .name = core::trimmed_unicode(spec.name), .version = core::trimmed_unicode(spec.version), .parts = spec.parts};
  if (clean.name.empty()) return core::fail(name_missing());
  if (clean.version.empty()) clean.version = "1.0.0";
  if (spec.summary)
    if (std::string s = core::trimmed_unicode(*spec.summary); !s.empty()) clean.summary = std::move(s);
  const auto dependencies = VARU_TRY(pack_dependencies(target));

  step(task, "readingInstance", "Reading the instance");
  ExportCollection collected = VARU_TRY(collect_export_files(target.game_dir, clean.parts));
  task.begin_progress(core::ProgressUnit::Items);
  task.add_total(collected.candidates.size());
  const std::vector<ExportHash> hashed =
      export_hash_files(collected.candidates, load_content_index(content_index_path(target.meta_dir)), &task);
  // The hashing returns a plain list with no status, so the task itself has to be asked before
  // that list is relied on.
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());

  step(task, "findingOnModrinth", "Finding files on Modrinth");
  std::vector<std::string> sha1s;
  // The same condition as at the top of `link_of`, so no hash is sent for a file that couldn't be
  // linked anyway.
  for (const ExportHash& h : hashed)
    if (h.sha1 && h.sha512) sha1s.push_back(*h.sha1);
  VersionsByHash answer;
  bool offline = false;
  // With nothing to look up, no request is made and `offline` stays false, as in an export of
  // settings files alone.
  if (!sha1s.empty()) {
    if (auto found = modrinth_version_files(client, sha1s, task.cancellation())) {
      answer = std::move(*found);
    } else if (found.error().is<core::CancelledError>()) {
      // Cancelling during the lookup also arrives as an error; it is told apart here, or the
      // export would carry on as if Modrinth were unreachable.
      return core::fail(found.error());
    } else {
      core::log::warn(kTarget, "export: Modrinth lookup failed, every file goes in the pack: {}",
                      core::error_detail(found.error()).value_or(""));
      // `answer` is still empty at this point, so `link_of` returns none for each candidate and
      // they become overrides.
      offline = true;
    }
  }

  std::vector<ExportLink> links;
  // The files found by walking folders come first and unlinked candidates are appended, so on
  // equal paths `order_override_files` keeps the walked one.
  std::vector<OverrideFile> overrides = std::move(collected.overrides);
  for (const ExportHash& h : hashed) {
    if (auto link = link_of(h, answer)) {
      links.push_back(std::move(*link));
      continue;
    }
    // `kinds` runs parallel to `candidates`, not to `hashed`, hence the lookup by `position`.
    core::log::debug(kTarget, "export: {} ({}) goes in the pack", h.file.key,
                     export_kind_name(collected.kinds[h.position]));
    overrides.push_back({h.file.key, h.file.path, h.file.size});
  }
  // Sorting by path keeps the order of folder listing out of the index text.
  std::ranges::stable_sort(links, {}, &ExportLink::path);
  order_override_files(overrides);

  const std::string index = VARU_TRY(export_index_text(clean, links, dependencies));
  // With no overrides the loop in `write_pack_archive` never runs, which makes this the last
  // cancellation check.
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());

  step(task, "writingPack", "Writing the pack");
  task.begin_progress(core::ProgressUnit::Bytes);
  std::uint64_t bytes = 0;
  // Summed after duplicates are dropped, so the total matches what is streamed: two overrides of
  // 300 and 700 bytes give 1000.
  for (const OverrideFile& f : overrides) bytes += f.size;
  task.add_total(bytes);
  // An empty cache folder must be passed on as an empty path; joining the marks folder to it would
  // give a path relative to the working directory.
  auto placed = place_exported_pack(output, index, overrides, task, links.size(), offline,
                                    target.cache_dir.empty() ? fs::path() : target.cache_dir / core::kTempMarksFolder);
  if (placed) placed->left_out = std::move(collected.left_out);
  return placed;
}

}  // namespace varu::content
