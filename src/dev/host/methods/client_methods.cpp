#include "dev/host/methods/client_methods.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/json/writer.h"
#include "dev/clients/client_info.h"

namespace varu::dev {

namespace {

namespace json = core::json;
using core::Result;
using json::ordered_json;

Result<ordered_json> dev_clients_list(HostState& host) {
  return json::json_array_of(host.manager->test_clients().list(), client_info_json);
}

}  // namespace

std::span<const HostRow> client_rows() {
  static const auto rows = std::to_array<HostRow>({
      json::method_row<HostState>("dev_clients_list", dev_clients_list),
  });
  return rows;
}

}  // namespace varu::dev
