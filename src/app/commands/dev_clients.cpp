/*
 * Starts a live view by asking the dev host for its clients and passing that answer to
 * dev::start_live_view; later acknowledgements find their view by watch id, so both calls need the
 * same ClientWatches.
 */
#include "app/commands/dev_clients.h"

#include <nlohmann/json.hpp>

namespace varu::app {

core::Result<std::uint64_t> dev_client_watch(HostClient& host, std::shared_ptr<dev::ClientWatches> watches,
                                             const dev::LiveViewRequest& request,
                                             std::shared_ptr<dev::FrameChannel> on_frame) {
  // The list is fetched anew for each watch, and a failed call returns before any view is started.
  auto clients = call_host_method(host, "dev_clients_list", nlohmann::ordered_json::object());
  if (!clients) return core::fail(std::move(clients).error());
  return dev::start_live_view(*clients, request, std::move(watches), std::move(on_frame));
}

void dev_client_watch_ack(dev::ClientWatches& watches, std::uint64_t watch_id) {
  dev::ack_live_view(watches, watch_id);
}

}  // namespace varu::app
