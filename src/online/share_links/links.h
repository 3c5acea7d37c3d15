// The share links' state and the opening of a link: the code read from what
// the user pasted, the link fetched from the maker's service, its recipe
// read and checked, its content looked up on Modrinth (in two bulk
// requests: the versions, then the project names) and the result kept ten
// minutes in a cache every share command reads.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/modrinth/client.h"
#include "content/modrinth/records.h"
#include "content/share/spec.h"
#include "core/async/clock.h"
#include "core/async/mutex.h"
#include "core/error.h"
#include "core/telemetry/telemetry.h"
#include "online/service_api.h"

namespace varu::online {

// A content entry together with the Modrinth file that provides it.
struct AvailableContent {
  content::SpecContent entry;
  content::VersionFile file;
};

// One opened link; never changed once built.
struct OpenedShare {
  content::Spec spec;                             // checked and normalised
  std::vector<AvailableContent> available;        // recipe order
  std::vector<content::SpecContent> unavailable;  // recipe order
  std::map<std::string, std::string> names;       // project id to project name
  std::uint64_t version = 0;
};

using SharedOpenedShare = std::shared_ptr<const OpenedShare>;

// Opened links by code (case kept), fresh for 600 s. A stale entry is
// treated as absent, and removed when a later fetch stores its own.
// Ages are read on the runtime's clock (core::async::Clock).
class ShareCache {
 public:
  static constexpr std::chrono::seconds kFresh{600};

  SharedOpenedShare fresh(const std::string& code) const;
  void store(const std::string& code, SharedOpenedShare share);
  std::size_t size() const;

 private:
  struct Entry {
    core::async::Clock::time_point fetched_at;
    SharedOpenedShare share;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The managed state of the share commands.
struct ShareLinks {
  explicit ShareLinks(ServiceApiClient client) : api(std::move(client)) {}
  ServiceApiClient api;  // the base address (none when off) and the HTTP client
  ShareCache cache;
  std::shared_ptr<core::telemetry::Telemetry> telemetry;  // the usage reporter
  // Held shared by every instance deletion, exclusively by the exit.
  core::async::RwLock<std::monostate> deletions;
};

// The code of a deep link, a share page address or a bare code (white
// space around it ignored, case kept); else `share_bad_link`.
core::Result<std::string> parse_share_link(std::string_view text);

// Fetches, reads, checks and looks up the link, then caches it.
core::Result<SharedOpenedShare> fetch_share(ShareLinks& links, content::ModrinthClient& modrinth,
                                            const std::string& code);
// The cached link when fetched less than 600 s ago, else `fetch_share`.
core::Result<SharedOpenedShare> fetch_share_cached(ShareLinks& links, content::ModrinthClient& modrinth,
                                                   const std::string& code);

// Up to 5 s for the exclusive hold of the deletion lock, so deletions under
// way end first; past that a warning, and the exit goes on.
void wait_share_link_deletions(ShareLinks& links, core::async::Clock::duration limit = std::chrono::seconds(5));

}  // namespace varu::online
