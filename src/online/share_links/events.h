// Counting the uses of a link: the usage event recorded at once, and a post
// of {"kind"} to the link's events address on the share service by a
// detached task whose failure only reaches the log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "online/share_links/links.h"

namespace varu::online {

enum class ShareEventKind { Open, Install, Join };

// "open", "install", "join".
std::string_view share_event_name(ShareEventKind kind);

// Records the usage event and starts the post; returns at once.
void count_share_event(ShareLinks& links, const std::string& code, ShareEventKind kind);

// The post itself (what the detached task runs): a code that isn't a share
// code or a service that is off is not sent; any failure is one info line.
void post_share_event(const ServiceApiClient& api, const std::string& code, ShareEventKind kind);

}  // namespace varu::online
