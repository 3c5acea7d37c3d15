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

// The whole reading: cache, ranges, download. Fails only when the download
// fallback fails (or a blocking job dies).
core::Result<Declared> declared_read_jar(const DeclarationContext& context, const VersionFile& file,
                                         const Cancel& cancel = {},
                                         const core::Endpoints& endpoints = core::Endpoints::process());

}  // namespace varu::content
