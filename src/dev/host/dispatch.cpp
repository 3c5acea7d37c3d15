/*
 * Finds the row for a method name in one joined table, gives its handler a strict param reader and
 * sorts the keys of what it answers. The row table and the name list are function-local statics,
 * built on first use and never changed, so the pointers, views and spans taken from them stay
 * valid.
 */
#include "dev/host/dispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "core/json/method_row.h"
#include "core/json/writer.h"
#include "dev/host/methods/client_methods.h"
#include "dev/host/methods/host_methods.h"
#include "dev/host/methods/server_methods.h"
#include "dev/host/methods/workspace_methods.h"

namespace varu::dev {

namespace {

// Every row of the groups, built once.
const std::vector<HostRow>& rows() {
  static const std::vector<HostRow> table = [] {
    std::vector<HostRow> all;
    // The order of the groups here is the table order that host_method_names() shows.
    for (const auto group : {host_level_rows(), server_rows(), client_rows(), workspace_rows()})
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  return table;
}

const std::vector<std::string_view>& row_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& row : rows()) out.push_back(row.name);
    return out;
  }();
  return names;
}

}  // namespace

std::span<const std::string_view> host_method_names() { return row_names(); }

std::optional<std::span<const core::json::ParamSpec>> host_method_params(std::string_view method) {
  const HostRow* row = core::json::find_method<HostState>(rows(), method);
  // An unknown name gives nullopt, while a method without params gives an empty span.
  if (!row) return std::nullopt;
  return row->params;
}

core::Result<core::json::ordered_json> dispatch_host_call(HostState& host, std::string_view method,
                                                          const core::json::Params& params,
                                                          const CallerCancel& cancel) {
  const HostRow* row = core::json::find_method<HostState>(rows(), method);
  if (!row)
    return core::fail(
        core::CoreError::area("not_implemented", fmt::format("The dev host has no method \"{}\".", method)));
  const core::json::ParamReader reader(params, core::json::ParamForm::Strict);
  // The token is made only when the row can stop on it and the caller passed a function. A
  // cancellable row called with the default empty `cancel` runs through `call`, so it needs both
  // handlers.
  auto answer = row->cancellable && cancel ? row->cancellable(host, reader, cancel()) : row->call(host, reader);
  if (answer) core::json::sort_keys(*answer);
  return answer;
}

}  // namespace varu::dev
