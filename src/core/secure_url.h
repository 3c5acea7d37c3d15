// The one rule for outside URLs the launcher fetches from a document's say:
// https, or plain http to a loopback host (the override rule of the
// endpoints table, applied to full URLs).
#pragma once

#include <string_view>

namespace varu::core {

// True for an https URL with a host, or an http URL of a loopback host
// (127.0.0.0/8, localhost, [::1]).
bool is_secure_url(std::string_view url);

}  // namespace varu::core
