// The declarations of a Modrinth version's jar that is not on the disk: from
// the declaration cache by the file's SHA-1, else read in place with HTTP
// byte ranges (the end of the file, the ZIP central directory, then only the
// metadata entries and nested jars), else by downloading the jar into the
// declaration folder's "jars" and reading it there. Results are cached by
// SHA-1, but only for files whose URL the download rule accepts (https, or
// the file host the endpoints table points at a loopback server): what
// another server sent serves the one reading and is never kept.
//
// Everything fetched comes from outside: every ZIP field is checked against
// the bytes held before it is used, and the entry limits and nesting rules
// of the local jar reader apply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "content/content/declared.h"
#include "content/content/declared_scan.h"
#include "content/content/declared_zip.h"
#include "content/modrinth/records.h"
#include "content/util/codecs.h"
#include "core/endpoints.h"

namespace varu::content {

// One GET of [start, end): a 206 with exactly end - start bytes, else an
// error ("the server ignored the range", "the server sent another range").
core::Result<std::string> declared_range_request(const core::HttpClient& http, const std::string& url,
                                                 std::uint64_t start, std::uint64_t end, const Cancel& cancel = {});

// Fetches [start, end) of the remote file.
using RangeFetch = std::function<core::Result<std::string>(std::uint64_t start, std::uint64_t end)>;

// The ranged reading proper over any fetch: the declaration, or a request
// to download the jar instead (nested jars spread over more than half of
// the file), or the error that sends the reading to the download.
struct DownloadInstead {
  bool operator==(const DownloadInstead&) const = default;
};
using RangedRead = std::variant<Declared, DownloadInstead>;
core::Result<RangedRead> declared_read_ranges(const RangeFetch& fetch, std::uint64_t file_size, LoaderFamily family);

// One entry over any fetch, with at most two fetches.
core::Result<std::optional<std::string>> declared_read_entry(const RangeFetch& fetch, std::uint64_t file_size,
                                                             const CentralEntry& entry, std::uint64_t limit);

// The download fallback: the jar into "jars" of the declaration folder, as
// "{name}.jar" with a name, else as "{sha1 of the URL}.tmp" (removed once
// read), then read there. The jars guard is held shared meanwhile.
core::Result<Declared> declared_fetch_jar(const DeclarationContext& context, const VersionFile& file,
                                          const std::optional<std::string>& name, const Cancel& cancel = {},
                                          const core::Endpoints& endpoints = core::Endpoints::process());

// The whole reading: cache, ranges, download. Fails only when the download
// fallback fails (or a blocking job dies).
core::Result<Declared> declared_read_jar(const DeclarationContext& context, const VersionFile& file,
                                         const Cancel& cancel = {},
                                         const core::Endpoints& endpoints = core::Endpoints::process());

}  // namespace varu::content
