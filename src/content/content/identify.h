// Linking an instance's content files to Modrinth by their SHA-1.
//
// `content_identify` holds the instance's content lock twice: first to bring
// the index of the asked folders in step with the disk and pick the files
// that need a hash or a lookup (`identify_candidates`), then to store what
// Modrinth answered (`store_identification`). Hashing (`hash_candidates`)
// and every request happen between the two, without the lock, so listing
// and toggling are never held up by the network. A file Modrinth didn't
// know is asked about again only after more than an hour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/content/index.h"
#include "content/content/store.h"
#include "content/content/target.h"
#include "content/modrinth/client.h"
#include "content/modrinth/lookups.h"
#include "core/async/clock.h"
#include "core/util/hash.h"

namespace varu::content {

// A file Modrinth is missed for is asked again after more than this.
inline constexpr std::uint64_t kIdentifyRetrySecs = 3600;

// A listed file that needs a lookup, with the SHA-1 its entry already has.
struct IdentifyCandidate {
  FolderItem item;
  std::optional<std::string> known_sha1;  // none: hash the file first
  bool operator==(const IdentifyCandidate&) const = default;
};

// A candidate after hashing: both digests when the file was read now.
struct HashedCandidate {
  FolderItem item;
  std::optional<core::FileHexPair> hashes;
  bool operator==(const HashedCandidate&) const = default;
};

// Project id to (slug, title).
using ProjectNames = std::map<std::string, std::pair<std::string, std::string>>;

// Whether an entry is looked up at `now_secs`: none when not; else the
// SHA-1 to ask with (none: hash the file). Linked entries only when their
// SHA-1 is gone; a missed entry with a SHA-1 only after more than an hour
// (a miss in the future counts as just now).
std::optional<std::optional<std::string>> identify_choice(const IndexEntry& entry, std::uint64_t now_secs);

// Hashes the candidates without a known SHA-1, both digests in one pass
// (`parallel_map`); a file that can't be read is logged at debug level and
// comes back without hashes. Results in candidate order. Blocking.
std::vector<HashedCandidate> hash_candidates(const std::vector<IdentifyCandidate>& candidates);

// The link stored for a version: `identified_from_version` with the slug and
// title of its project, each only when not empty.
Identified identified_with_names(const Version& version, const ProjectNames& names);

// The whole identification of the given folders. Errors: the candidate
// job's, the `version_files` lookup's (nothing of it stored) and the store's;
// a failed title fetch is only logged. `cancel` ends the requests' waits.
// The times of misses are read from `clock`'s calendar (the calling
// thread's clock when null).
core::Status content_identify(const ContentTarget& target, ModrinthClient& client,
                              const std::vector<ContentFolder>& folders, const Cancel& cancel = {},
                              const core::async::Clock* clock = nullptr);

}  // namespace varu::content
