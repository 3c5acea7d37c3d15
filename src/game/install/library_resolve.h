// Library items of an install turned into download items: the store target,
// other launchers' copies, the size and the SHA-1 the file must have. Items
// without a download URL go to the local-only list, which the install checks
// for presence instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/http/client.h"
#include "core/util/paths.h"
#include "game/meta/download_plan.h"
#include "game/meta/library_plan.h"
#include "game/meta/local_sources.h"

namespace varu::game {

// Appends one download item per item with a URL to `plan`, the others to
// `local_only`, in list order. An item whose SHA-1 is only in a ".sha1" side
// file gets it fetched (at most 8 at once) when its file isn't in the store
// yet, or always under `repair`; a side file that can't be had leaves the
// item without an expected digest (logged as a warning). Fails on an unsafe
// path or a malformed SHA-1 text of an item.
core::Status resolve_library_items(const std::vector<LibraryItem>& items, DownloadPlan& plan,
                                   std::vector<LibraryItem>& local_only, const core::Paths& paths,
                                   const LocalSources& sources, bool repair, const core::HttpClient& client);

// The SHA-1 a ".sha1" side file names: the first word of its body, lowercased,
// when it is 40 hex digits. Nothing on any failure; never fails.
std::optional<std::string> fetch_sha1_side_file(const core::HttpClient& client, const std::string& url);

// The digest word of a side file's text, as `fetch_sha1_side_file` takes it.
std::optional<std::string> sha1_side_file_digest(std::string_view body);

}  // namespace varu::game
