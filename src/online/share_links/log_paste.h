// Sharing a game log as a link: one of an instance's logs read, redacted,
// cut to its tail and uploaded to the log-paste service, whose link is the
// answer. Nothing is written and nothing is logged; a failed upload can be
// tried again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/endpoints.h"
#include "core/error.h"
#include "core/http/client.h"
#include "core/util/paths.h"

namespace varu::online {

// The most of a plain log's end that is read: the tail to share is cut from
// it, so a huge log can't exhaust memory. (A ".gz" stops at its inflate cap.)
inline constexpr std::uint64_t kLogShareReadBytes = 64ull << 20;

// The log `file` of the instance (a name `log_file_path` accepts) redacted
// with `user_redaction_list`, its `log_tail_for_share` posted as
// {"content", "source": "Varu Launcher"} to the `LogPaste` endpoint's
// "/1/log". Answers the service's `url`. A name that is no log of the
// instance is `invalid_input`; a log that can't be read is `Io`; no
// connection or a status outside 2xx is `network`; an answer that isn't
// {success, url?, error?} is `json` with the request's address; one without
// `success` true and a `url` is `share_failed` naming the service (param
// `service`), the service's `error` as detail. Blocking.
core::Result<std::string> log_share(const core::HttpClient& client, const core::Endpoints& endpoints,
                                    const core::Paths& paths, std::string_view instance_id, std::string_view file);

}  // namespace varu::online
