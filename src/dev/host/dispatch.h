// The frame of the dev host's method table: a call names one of the host's
// 74 methods (compared whole, byte for byte) and carries a params value. A
// name that matches no built method fails with `not_implemented` "The dev
// host has no method "{}"." before any param is read. A bound method (a row
// of one of the groups in methods/) reads its params strictly, in a fixed
// order, stopping at the first that fails ("`{}` is required.", "Invalid
// `{}`: {}."), runs its services (their errors pass on unchanged) and
// answers one JSON value, whose objects the frame puts in byte order of
// their keys. Calls run concurrently; nothing is kept between them.
//
// A call may come with its caller's cancellation: a token the surface
// cancels when the caller goes away (its connection closed). It is asked
// for only by the rows that stop on it (`cancellable_row`: a deploy's build
// is killed), so that a short call never starts the watch behind it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "core/json/param_list.h"
#include "core/json/params.h"

namespace varu::dev {

struct HostState;  // dev/host/host_state.h

// Every method name of the host API, one per row, in table order.
std::span<const std::string_view> host_method_names();
// The description of a bound method's params (core/json/param_list.h), in
// the order the host reads them; none for a name no row has.
std::optional<std::span<const core::json::ParamSpec>> host_method_params(std::string_view method);

// Gives the call's cancellation, made on the first ask; empty for a caller
// that can't go away.
using CallerCancel = std::function<core::async::CancelToken()>;

core::Result<nlohmann::ordered_json> dispatch_host_call(HostState& host, std::string_view method,
                                                        const core::json::Params& params,
                                                        const CallerCancel& cancel = {});

}  // namespace varu::dev
