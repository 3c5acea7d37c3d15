// The frame of the dev host's method table: a call names one of the host's
// 74 methods (compared whole, byte for byte) and carries a params value. A
// name that matches no built method fails with `not_implemented` "The dev
// host has no method "{}"." before any param is read. A bound method (a row
// of one of the groups in methods/) reads its params strictly, in a fixed
// order, stopping at the first that fails ("`{}` is required.", "Invalid
// `{}`: {}."), runs its services (their errors pass on unchanged) and
// answers one JSON value, whose objects the frame puts in byte order of
// their keys. Calls run concurrently; nothing is kept between them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string_view>

#include "core/error.h"
#include "core/json/params.h"
#include "dev/host/host_state.h"

namespace varu::dev {

// Every method name of the host API, bound in this build or not.
std::span<const std::string_view> host_method_names();
// The names this build answers; the others are `not_implemented`.
std::span<const std::string_view> bound_host_methods();

core::Result<nlohmann::ordered_json> dispatch_host_call(HostState& host, std::string_view method,
                                                        const core::json::Params& params);

}  // namespace varu::dev
