/*
 * Finds the row for a method name, lets it read the params and run the method, and sorts the keys
 * of a successful answer. Small adapters fit the request readers and methods to the form that the
 * rows call.
 */
#include "app/control/control_router.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include "app/control/control_methods.h"
#include "core/json/method_row.h"
#include "core/json/writer.h"

namespace varu::app {

namespace {

namespace json = core::json;
using Row = json::MethodRow<desktop::App>;

core::Result<LaunchRequest> read_launch(const json::ParamReader& p) { return read_launch_request(p.params()); }
core::Result<StopRequest> read_stop(const json::ParamReader& p) { return read_stop_request(p.params()); }
core::Result<json::ordered_json> launch(desktop::App& app, LaunchRequest&& r) { return client_launch(app, r); }
core::Result<json::ordered_json> stop(desktop::App& app, StopRequest&& r) { return client_stop(app, r); }

// The table is built on the first call, which the language makes safe between threads, and is
// const afterwards, so concurrent calls can share it. A new method changes the array's size in
// both places.
const std::array<Row, 3>& rows() {
  static const std::array<Row, 3> table = {
      json::method_row<desktop::App>("client_status", client_status),
      json::method_row<desktop::App>("client_launch", read_launch, launch),
      json::method_row<desktop::App>("client_stop", read_stop, stop),
  };
  return table;
}

}  // namespace

core::Result<json::ordered_json> control_router(desktop::App& app, std::string_view method,
                                                const json::Params& params) {
  const Row* row = json::find_method<desktop::App>(rows(), method);
  if (!row)
    return core::fail(
        core::CoreError::area("not_implemented", fmt::format("The launcher has no method \"{}\".", method)));
  auto answer = row->call(app, json::ParamReader(params, json::ParamForm::Strict));
  // Sorting here lets the methods build their objects in any order; an error has no answer to
  // sort.
  if (answer) json::sort_keys(*answer);
  return answer;
}

}  // namespace varu::app
