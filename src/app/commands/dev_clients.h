// The test-client commands of the dev bench that the application runs
// itself: the live view of a client, set up from the dev host's list of
// clients and streamed straight from the client's Steward mod, and the
// front end's acknowledgement of each drawn frame.
#pragma once

#include <cstdint>
#include <memory>

#include "app/dev_host/host_client.h"
#include "core/error.h"
#include "dev/clients/live_view.h"

namespace varu::app {

// Asks the host for `dev_clients_list` and sets the view up from its answer
// (`dev::start_live_view`); the host's failure is the command's. Answers
// the watch id.
core::Result<std::uint64_t> dev_client_watch(HostClient& host, std::shared_ptr<dev::ClientWatches> watches,
                                             const dev::LiveViewRequest& request,
                                             std::shared_ptr<dev::FrameChannel> on_frame);

// Lets the view's next frame go; nothing when the watch is gone.
void dev_client_watch_ack(dev::ClientWatches& watches, std::uint64_t watch_id);

}  // namespace varu::app
