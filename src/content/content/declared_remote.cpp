/*
 * Finds out what a remote jar declares while fetching as little of it as possible.
 * `declared_read_jar` asks the cache first, then reads the jar as a ZIP through range requests,
 * and downloads it whole when that fails or wouldn't pay. The ranged reading goes from the end of
 * the file to the central directory, from there to the first metadata entry that parses, and then
 * to the nested jars that entry names. It sees the network only through a `RangeFetch`, so any
 * source of bytes can stand behind it. Errors in the ranged part lead to the download, except a
 * cancellation, which ends the reading.
 */
#include "content/content/declared_remote.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/ascii.h"
#include "content/content/declared_cache.h"
#include "content/content/declared_jar.h"
#include "content/content/declared_jars.h"
#include "content/content/declared_parse.h"
#include "content/content/install_files.h"
#include "content/util/download_name.h"
#include "core/download/batch.h"
#include "core/http/status_class.h"
#include "core/log.h"
#include "core/task.h"
#include "core/util/hash.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// The download fallback: the jar into "jars" of the declaration folder, as
// "{name}.jar" with a name, else as "{sha1 of the URL}.tmp" (removed once
// read), then read there. The jars guard is held shared meanwhile. A
// failed download names the mod's file.
core::Result<Declared> declared_fetch_jar(const DeclarationContext& context, const VersionFile& file,
                                          const std::optional<std::string>& name, const Cancel& cancel = {},
                                          const core::Endpoints& endpoints = core::Endpoints::process());

// One GET of [start, end): a 206 with exactly end - start bytes, else an
// error ("the server ignored the range", "the server sent another range").
core::Result<std::string> declared_range_request(const core::HttpClient& http, const std::string& url,
                                                 std::uint64_t start, std::uint64_t end, const Cancel& cancel = {});

// One entry over any fetch, with at most two fetches.
core::Result<std::optional<std::string>> declared_read_entry(const RangeFetch& fetch, std::uint64_t file_size,
                                                             const CentralEntry& entry, std::uint64_t limit);

}  // namespace

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::declared";

// The file name key: the listed SHA-1 lowercased, when it is one.
std::optional<std::string> file_key(const VersionFile& file) {
  if (!file.hashes.sha1) return std::nullopt;
  std::string key = base::lower_ascii(*file.hashes.sha1);
  if (!declared_cache_key_ok(key)) return std::nullopt;
  return key;
}

// Whether what was read over this URL may be kept: the download rule's
// hosts only.
bool cacheable(const VersionFile& file, const core::Endpoints& endpoints) {
  return file.url.starts_with("https://") || endpoints.owns(core::Endpoint::ModrinthCdn, file.url);
}

core::CoreError not_handled() {
  return core::CoreError::invalid_data("a mod file", "not a zip archive this reader handles");
}

// The first record named exactly `name`.
const CentralEntry* find_entry(const std::vector<CentralEntry>& entries, std::string_view name) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const CentralEntry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

// Where the first fetch of an entry ends.
std::uint64_t entry_end(std::uint64_t file_size, const CentralEntry& e) {
  return std::min(file_size, std::uint64_t{e.local_offset} + e.name_length + e.compressed_size + kLocalAllowance);
}

// The nested jars of a declaration read from ranges: one shared range
// when it is at most half the file, each entry alone when it runs past it.
core::Result<RangedRead> read_nested(const RangeFetch& fetch, std::uint64_t file_size, LoaderFamily family,
                                     Declared declared, const std::vector<const CentralEntry*>& nested) {
  std::uint64_t low = UINT64_MAX;
  std::uint64_t high = 0;
  for (const CentralEntry* e : nested) {
    low = std::min<std::uint64_t>(low, e->local_offset);
    high = std::max(high, entry_end(file_size, *e));
  }
  // In a file of 1,000 bytes, a span from 100 to 500 is fetched (400 is at most 500), while one
  // from 100 to 700 asks for the download. The first test keeps the subtraction from wrapping when
  // the entries claim offsets beyond the file.
  if (high <= low || high - low > file_size / 2) return DownloadInstead{};
  const std::string shared = VARU_TRY(fetch(low, high));
  // One budget for all the nested jars of this file. It bounds the bytes unpacked however many
  // entries the directory lists.
  std::uint64_t budget = kNestedBudget;
  for (const CentralEntry* e : nested) {
    if (budget == 0) {
      core::log::debug(kLogTarget, "nested jar {} passed over: the nested jars read for one jar reached {} bytes",
                       e->name, kNestedBudget);
      continue;
    }
    const std::uint64_t limit = std::min(kNestedJarLimit, budget);
    // Can't go below zero, since `low` is the smallest of these offsets.
    const std::uint64_t at = e->local_offset - low;
    // An entry that starts outside the fetched bytes is passed over.
    if (at >= shared.size()) continue;
    EntryRead read = declared_remote_reader(std::string_view(shared).substr(at), *e, limit);
    // The entry runs past the shared bytes. It is fetched alone, and a failed fetch here fails the
    // whole ranged reading.
    if (std::holds_alternative<Shortfall>(read)) {
      auto alone = VARU_TRY(declared_read_entry(fetch, file_size, *e, limit));
      read = alone ? EntryRead(std::move(*alone)) : EntryRead(std::monostate{});
    }
    auto* data = std::get_if<std::string>(&read);
    // An entry that can't be read, or is over its limit, is left out; the outer declaration stays
    // good without it.
    if (!data) continue;
    // Each jar read costs at least `kNestedJarMinCost`, so a great many tiny jars use up the
    // budget too. The outer minimum stops the unsigned budget at zero instead of letting it wrap.
    budget -= std::min<std::uint64_t>(budget, std::max<std::uint64_t>(data->size(), kNestedJarMinCost));
    declared_nested_jars(declared, std::move(*data), family, 1, budget);
  }
  return declared;
}

// An error means a fetch failed; an empty optional means the bytes came but hold no entry this
// reader can use. Callers treat the two differently, so keep them apart.
core::Result<std::optional<std::string>> declared_read_entry(const RangeFetch& fetch, std::uint64_t file_size,
                                                             const CentralEntry& entry, std::uint64_t limit) {
  const std::uint64_t start = entry.local_offset;
  const std::uint64_t end = entry_end(file_size, entry);
  // A record whose offset lies at or beyond the end of the file has nothing to fetch.
  if (start >= end) return std::optional<std::string>();
  const std::string bytes = VARU_TRY(fetch(start, end));
  EntryRead read = declared_remote_reader(bytes, entry, limit);
  if (const auto* short_by = std::get_if<Shortfall>(&read)) {
    // `needed` counts from the start of the entry, as the next fetch does. An entry said to need
    // more than the file holds is given up without asking. If the second try falls short as well,
    // the result is empty and there is no third.
    if (start + short_by->needed > file_size) return std::optional<std::string>();
    const std::string again = VARU_TRY(fetch(start, start + short_by->needed));
    read = declared_remote_reader(again, entry, limit);
  }
  if (auto* data = std::get_if<std::string>(&read)) return std::optional<std::string>(std::move(*data));
  return std::optional<std::string>();
}

}  // namespace

core::Result<RangedRead> declared_read_ranges(const RangeFetch& fetch, std::uint64_t file_size, LoaderFamily family) {
  // A file no longer than the tail is fetched whole from 0. With a tail of 65,536 bytes, a file of
  // 300,000 is fetched from 234,464.
  const std::uint64_t tail_start = file_size > kRemoteTailLength ? file_size - kRemoteTailLength : 0;
  const std::string tail = VARU_TRY(fetch(tail_start, file_size));
  const auto end = declared_find_end(tail);
  if (!end) return std::unexpected(not_handled());
  std::string fetched;
  std::string_view directory;
  // The usual case: the directory starts inside the tail already held, which saves a request.
  if (end->offset >= tail_start) {
    const std::uint64_t at = end->offset - tail_start;
    // The offset is compared first, because `tail.size() - at` would wrap if `at` were larger.
    if (at > tail.size() || tail.size() - at < end->size) return std::unexpected(not_handled());
    directory = std::string_view(tail).substr(at, end->size);
  } else {
    // A directory said to run past the file is no directory of it.
    if (std::uint64_t{end->offset} + end->size > file_size) return std::unexpected(not_handled());
    fetched = VARU_TRY(fetch(end->offset, std::uint64_t{end->offset} + end->size));
    directory = fetched;
  }
  const auto entries = declared_read_entries(directory);
  if (!entries) return std::unexpected(not_handled());

  const bool forge_like = family == LoaderFamily::Forge || family == LoaderFamily::NeoForge;
  // Candidates are tried in the order of the list, and the first that parses decides. One that is
  // missing or doesn't parse gives way to the next, but one whose bytes can't be read ends the
  // ranged reading, since the download may still manage it.
  for (std::string_view candidate : declared_candidates(family)) {
    const CentralEntry* entry = find_entry(*entries, candidate);
    if (!entry) continue;
    auto data = VARU_TRY(declared_read_entry(fetch, file_size, *entry, kMetadataEntryLimit));
    if (!data) return std::unexpected(not_handled());
    std::optional<std::string> manifest_version;
    // The manifest costs another request, so it is fetched only when the TOML text holds a
    // placeholder it could fill. A manifest that can't be read leaves the version unknown and
    // isn't an error.
    if (candidate.ends_with(".toml") && core::utf8_lossy(*data).find("${") != std::string::npos)
      if (const CentralEntry* manifest = find_entry(*entries, "META-INF/MANIFEST.MF")) {
        auto bytes = VARU_TRY(declared_read_entry(fetch, file_size, *manifest, kMetadataEntryLimit));
        if (bytes) manifest_version = declared_manifest_version(*bytes);
      }
    auto parsed = declared_parse_fabric_quilt(candidate, *data, manifest_version);
    if (!parsed) continue;
    std::vector<std::string> paths = std::move(parsed->jars);
    // Forge and NeoForge jars list their nested jars in a file of their own, beside the metadata.
    // Its paths are added to those already found.
    if (forge_like)
      if (const CentralEntry* list = find_entry(*entries, "META-INF/jarjar/metadata.json")) {
        auto bytes = VARU_TRY(declared_read_entry(fetch, file_size, *list, kMetadataEntryLimit));
        if (bytes) {
          auto more = declared_zip_entry(*bytes);
          paths.insert(paths.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
      }
    // Each distinct path is read once, as in a local jar.
    std::vector<const CentralEntry*> nested;
    // Holds views into `paths`, which must therefore not change while this set is in use.
    std::set<std::string_view> seen;
    for (const std::string& path : paths) {
      if (!seen.insert(path).second) continue;
      // A path that names no entry of the directory is dropped without a word.
      if (const CentralEntry* e = find_entry(*entries, path)) nested.push_back(e);
    }
    if (nested.empty()) return RangedRead(std::move(parsed->declared));
    return read_nested(fetch, file_size, family, std::move(parsed->declared), nested);
  }
  // A jar with no readable candidate declares nothing. That is a result and not an error, so it is
  // cached and causes no download.
  return RangedRead(Declared{});
}

namespace {

core::Result<std::string> declared_range_request(const core::HttpClient& http, const std::string& url,
                                                 std::uint64_t start, std::uint64_t end, const Cancel& cancel) {
  core::HttpRequest request;
  request.url = url;
  // The header's end is inclusive, so [0, 100) is asked for as "bytes=0-99".
  request.headers.push_back({"Range", fmt::format("bytes={}-{}", start, end > 0 ? end - 1 : 0)});
  const std::uint64_t want = end > start ? end - start : 0;
  std::uint16_t status = 0;
  bool too_long = false;
  std::string body;
  const auto sent = http.stream(
      request,
      [&](const core::HttpHead& head) {
        status = head.status;
        // Returning false stops the transfer before the body. A server that answers with the whole
        // jar doesn't get to send it here.
        return status == 206;
      },
      [&](std::string_view piece) {
        // `body` never grows beyond `want`, so the subtraction can't wrap. The piece is refused
        // before it is appended, which bounds the memory used whatever the server sends.
        if (piece.size() > want - body.size()) {
          too_long = true;
          return false;
        }
        body.append(piece);
        return true;
      },
      cancel ? &*cancel : nullptr);
  if (!sent) {
    const auto& f = sent.error();
    // `Stopped` comes from one of the callbacks above, and the status and `too_long` tell which.
    // Other failures are passed on as they are.
    if (f.kind != core::HttpFailureKind::Stopped) return std::unexpected(f.to_error());
    if (!too_long) {
      if (!core::is_success_status(status)) return std::unexpected(core::CoreError::network(url, status));
      return std::unexpected(core::CoreError::invalid_data(url, "the server ignored the range"));
    }
  } else if (sent->status != 206) {
    // An answer without a body still comes through the head callback.
    if (!core::is_success_status(sent->status)) return std::unexpected(core::CoreError::network(url, sent->status));
    return std::unexpected(core::CoreError::invalid_data(url, "the server ignored the range"));
  }
  if (too_long || body.size() != want)
    return std::unexpected(core::CoreError::invalid_data(url, "the server sent another range"));
  return body;
}

core::Result<Declared> declared_fetch_jar(const DeclarationContext& context, const VersionFile& file,
                                          const std::optional<std::string>& name, const Cancel& cancel,
                                          const core::Endpoints& endpoints) {
  std::optional<fs::path> named;
  if (name) named = declared_jar_path(context.folder, *name);
  const bool temporary = !named;
  const fs::path dest = named ? *named : context.folder / "jars" / (core::sha1_hex(file.url) + ".tmp");
  // The URL rule is applied before the hold is taken and before anything is written.
  auto item = VARU_TRY(require_https_url(file, dest, endpoints));
  if (!context.downloads)
    return std::unexpected(core::CoreError::invalid_input("No downloader was given for reading a mod's jar."));

  // Taken before the download and kept until the function returns, so that a removal can't come
  // between writing the jar and reading it.
  DeclaredJarsHold hold;
  auto task = core::create_detached_task("mod_declaration");
  core::async::CancelCallback link;
  // The download runs under a task of its own. This carries the caller's cancellation over to it,
  // and `link` has to live as long as the download.
  if (cancel) link = cancel->on_cancel([token = task.task->cancellation()] { token.cancel(); });
  if (auto fetched = core::download_file(*context.downloads, std::move(item), task.handle); !fetched) {
    // The player knows the mod's file, not the name it is cached under.
    core::CoreError e = std::move(fetched).error();
    if (auto* network = e.get<core::NetworkError>(); network && network->file)
      network->file = sanitize_download_name(file.filename);
    return std::unexpected(std::move(e));
  }

  std::error_code ec;
  // `ec` can be empty although the answer is no, for instance when a folder stands at the path;
  // "no such file" is reported then.
  if (!fs::is_regular_file(dest, ec))
    return std::unexpected(core::CoreError::io(dest, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  Declared declared = declared_from_jar(dest, context.family);
  // A jar with a key stays in the folder under its hash. One without is named after its URL, and
  // is removed once read; a failed removal is ignored.
  if (temporary) fs::remove(dest, ec);
  return declared;
}

// The ranged reading of a file over the context's client.
core::Result<RangedRead> read_by_ranges(const DeclarationContext& context, const VersionFile& file,
                                        const Cancel& cancel) {
  // The context's own client comes first, then the downloader's.
  const core::HttpClient* http = context.http        ? &*context.http
                                 : context.downloads ? &context.downloads->client()
                                                     : nullptr;
  if (!http)
    return std::unexpected(core::CoreError::invalid_input("No HTTP client was given for reading a mod's jar."));
  // Captures by reference, which holds because the fetches are made before this function returns.
  const RangeFetch fetch = [&](std::uint64_t start, std::uint64_t end) {
    return declared_range_request(*http, file.url, start, end, cancel);
  };
  return declared_read_ranges(fetch, file.size, context.family);
}

}  // namespace

core::Result<Declared> declared_read_jar(const DeclarationContext& context, const VersionFile& file,
                                         const Cancel& cancel, const core::Endpoints& endpoints) {
  const auto key = file_key(file);
  // Both conditions matter: a key to store the result under, and a URL whose answers may be kept.
  // The same flag guards the lookup and the write.
  const bool keep = key && cacheable(file, endpoints);
  if (keep) {
    if (auto hit = declared_cache_read(context.folder, context.family, *key)) return std::move(*hit);
  }
  Declared declared;
  // Two outcomes lead to the download: an error, which is logged, and `DownloadInstead`, which is
  // an ordinary choice and isn't.
  if (auto ranged = read_by_ranges(context, file, cancel); ranged && std::holds_alternative<Declared>(*ranged)) {
    declared = std::get<Declared>(std::move(*ranged));
  } else {
    if (!ranged) {
      // A cancelled reading must not go on to the far larger download.
      if (ranged.error().is_cancelled()) return std::unexpected(std::move(ranged.error()));
      core::log::debug(kLogTarget, "reading {} by ranges failed ({}): downloading it", file.url,
                       ranged.error().to_string());
    }
    declared = VARU_TRY(declared_fetch_jar(context, file, key, cancel, endpoints));
  }
  if (keep) declared_cache_write(context.folder, context.family, *key, declared);
  return declared;
}

}  // namespace varu::content
