// A row of the dev host's method table: a method of the host API over the
// host's shared state. Its params are read strictly (core/json/params.h).
#pragma once

#include <span>

#include "core/json/method_row.h"

namespace varu::dev {

struct HostState;  // dev/host/host_state.h

using HostRow = core::json::MethodRow<HostState>;

}  // namespace varu::dev
