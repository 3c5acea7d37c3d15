// Whether a link's mods load together, from the link alone: its enabled
// mods' declarations read remotely (from the declaration cache, by ranged
// reads, else by download), then the content checks' compatibility check for
// the link's game version and loader. Blocking.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "content/modrinth/client.h"
#include "content/resolve/outcomes.h"
#include "core/download/batch.h"
#include "core/endpoints.h"
#include "core/error.h"
#include "core/http/client.h"
#include "online/share_links/links.h"

namespace varu::online {

// The handles the declaration reads use, copied from the application's states.
struct ShareCheckServices {
  std::shared_ptr<content::ModrinthClient> modrinth;
  core::HttpClient http;
  std::shared_ptr<const core::Downloader> downloads;
  std::filesystem::path cache_dir;  // the data folder's "cache"
  core::Endpoints endpoints = core::Endpoints::process();
};

// The mods of the link with at least one problem, in the link's order.
// `link` is read by `parse_share_link` and opened by `fetch_share_cached`
// (their errors are the answer, before any declaration is read). A vanilla
// link gives nothing without a read; other content kinds, turned-off mods
// and entries Modrinth didn't resolve are left out. At most 8 declaration
// reads run at once; a read that fails counts as a file declaring nothing.
core::Result<std::vector<content::FileReport>> share_check(ShareLinks& links, const ShareCheckServices& services,
                                                           std::string_view link);

}  // namespace varu::online
