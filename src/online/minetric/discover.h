// What the directory commands do once their arguments are read: find the
// entry of an address the user typed, read one server's detail, read one
// server's history over a range. Each checks its input first (an
// `InvalidInput` error quoting the value as received, nothing sent), then
// makes at most one request through the client. Blocking.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "online/minetric/client.h"
#include "online/minetric/history.h"
#include "online/minetric/server_list.h"
#include "online/minetric/server_record.h"

namespace varu::online {

// How long a cached history of `range` stays fresh: "24h" 5 minutes, "7d"
// 15, "30d" and "90d" an hour, "1y" and "all" 6 hours; nothing for any
// other text (case matters).
std::optional<std::chrono::seconds> history_range_fresh(std::string_view range);

// Replaces `versionRange` by the label of the version-range text, else of
// `version`, else nothing.
void apply_version_label(TrackedServer& server);

// The first entry of the one lookup page whose address key equals the
// typed address's; null data (and the client's current time) without any
// request for hosts the public directory can't list.
core::Result<MinetricAnswer<std::optional<TrackedServer>>> discover_find(MinetricClient& client,
                                                                         std::string_view address);
core::Result<MinetricAnswer<ServerDetail>> discover_server(MinetricClient& client, std::string_view id, bool refresh);
// One page of the directory list, each entry's `versionRange` labelled.
// A query with several tags that the directory refuses (HTTP 400) is asked
// again with its first tag alone, and so are all such queries after that
// (`single_tag_only`); the page then keeps only the servers carrying every
// tag (exact case), with the directory's counts for the one tag.
core::Result<MinetricAnswer<ServerPage>> discover_servers(MinetricClient& client, const ServerQuery& query,
                                                          bool refresh);
// The range is checked before the id.
core::Result<MinetricAnswer<ServerHistory>> discover_history(MinetricClient& client, std::string_view id,
                                                             std::string_view range, bool refresh);

}  // namespace varu::online
