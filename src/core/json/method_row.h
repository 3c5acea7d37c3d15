// One row of a call surface's method table: a name, the reader of the row's
// params and the handler that runs on what was read, answering one
// `ordered_json` value written by the records' own writers. A surface (the
// dev host, the control endpoint, the MCP tool runner) keeps its rows in a
// table and its frame around them: how a name is matched, what an unknown
// name answers, the form its params are read in (params.h) and what it does
// to the answer on its way out (`sort_keys`, writer.h).
//
//   struct Watch { std::string server_id; bool watch; };
//   Result<Watch> read_watch(const json::ParamReader& p) {
//     return Watch{.server_id = VARU_TRY(p.required<std::string>("serverId")),
//                  .watch = VARU_TRY(p.required<bool>("watch"))};
//   }
//   Result<ordered_json> watch(Host& host, Watch&& args);
//   const auto kRows = std::to_array({json::method_row<Host>("watch", read_watch, watch), ...});
//
// The params are read whole before the handler runs, so a refused param
// leaves every service untouched. A row may carry its params' description
// (param_list.h): it then reads them from it, and the surfaces that forward
// the method or state its params take them from the row.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "core/json/param_list.h"
#include "core/json/params.h"

namespace varu::core::json {

template <class Context>
struct MethodRow {
  std::string_view name;
  std::function<Result<ordered_json>(Context&, const ParamReader&)> call;
  // Set beside `call` on a row whose handler stops when its caller goes
  // away: a surface that can tell (its caller's connection closed) calls
  // this one with the call's cancellation; `call` runs it uncancelled.
  std::function<Result<ordered_json>(Context&, const ParamReader&, const async::CancelToken&)> cancellable;
  // The params' description; empty for a row that reads none or isn't
  // described.
  std::span<const ParamSpec> params = {};
};

// A row whose handler takes what `read` gives.
template <class Context, class Args>
MethodRow<Context> method_row(std::string_view name, Result<Args> (*read)(const ParamReader&),
                              Result<ordered_json> (*handle)(Context&, Args&&)) {
  return {name, [read, handle](Context& context, const ParamReader& params) -> Result<ordered_json> {
            auto args = read(params);
            if (!args) return std::unexpected(std::move(args).error());
            return handle(context, std::move(*args));
          }};
}

// A row whose handler takes what `read` gives and the call's cancellation.
template <class Context, class Args>
MethodRow<Context> cancellable_row(std::string_view name, Result<Args> (*read)(const ParamReader&),
                                   Result<ordered_json> (*handle)(Context&, Args&&, const async::CancelToken&)) {
  auto run = [read, handle](Context& context, const ParamReader& params,
                            const async::CancelToken& cancel) -> Result<ordered_json> {
    auto args = read(params);
    if (!args) return std::unexpected(std::move(args).error());
    return handle(context, std::move(*args), cancel);
  };
  return {name, [run](Context& context, const ParamReader& params) { return run(context, params, {}); }, run};
}

// A row whose handler takes its params read by their description `list`
// (which lives as long as the row: a constant of its own).
template <class Context, class Args, std::size_t N>
MethodRow<Context> method_row(std::string_view name, const ParamList<Args, N>& list,
                              Result<ordered_json> (*handle)(Context&, Args&&)) {
  return {name,
          [&list, handle](Context& context, const ParamReader& params) -> Result<ordered_json> {
            auto args = list.read(params);
            if (!args) return std::unexpected(std::move(args).error());
            return handle(context, std::move(*args));
          },
          {},
          list.specs};
}

// The same with the call's cancellation.
template <class Context, class Args, std::size_t N>
MethodRow<Context> cancellable_row(std::string_view name, const ParamList<Args, N>& list,
                                   Result<ordered_json> (*handle)(Context&, Args&&, const async::CancelToken&)) {
  auto run = [&list, handle](Context& context, const ParamReader& params,
                             const async::CancelToken& cancel) -> Result<ordered_json> {
    auto args = list.read(params);
    if (!args) return std::unexpected(std::move(args).error());
    return handle(context, std::move(*args), cancel);
  };
  return {name, [run](Context& context, const ParamReader& params) { return run(context, params, {}); }, run,
          list.specs};
}

// A row whose handler reads its params itself (it has logic beyond a key's
// kind: a key that counts when present, a key read only after another),
// described by `specs` for the surfaces that forward it.
template <class Context>
MethodRow<Context> described_row(std::string_view name, std::span<const ParamSpec> specs,
                                 Result<ordered_json> (*handle)(Context&, const ParamReader&)) {
  return {name, handle, {}, specs};
}

// A row that reads no params.
template <class Context>
MethodRow<Context> method_row(std::string_view name, Result<ordered_json> (*handle)(Context&)) {
  return {name, [handle](Context& context, const ParamReader&) { return handle(context); }};
}

// The row named exactly `name` (byte for byte); null when there is none.
template <class Context>
const MethodRow<Context>* find_method(std::span<const MethodRow<Context>> rows, std::string_view name) {
  for (const auto& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace varu::core::json
