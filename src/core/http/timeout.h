// A request that reached its server but ran past its overall `timeout`
// (`HttpRequest::timeout`), worded apart from a server that couldn't be
// reached: the area error `network_timed_out` "{host} took too long to
// answer. Try again later." with the param `host` and the client's text as
// its detail.
#pragma once

#include <optional>

#include "core/error.h"
#include "core/http/client.h"

namespace varu::core {

// The error for a failure that is such a time-out; none for any other.
std::optional<CoreError> timed_out_error(const HttpFailure& failure);

}  // namespace varu::core
