// The managed state `dev` that every dev command takes: the one host client
// that all of them and the host-event relay share (so they share one cached
// host), and the stop handle of the running relay, swapped under a short
// mutex when a relay starts or stops.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/dev_host/host_client.h"
#include "core/async/cancel_token.h"
#include "core/async/join_handle.h"

namespace varu::app {

struct DevState {
  explicit DevState(std::shared_ptr<HostClient> client, core::async::CancelToken background = {})
      : host_client(std::move(client)), background_stop(std::move(background)) {}

  std::shared_ptr<HostClient> host_client;
  // The application's background-jobs stop: every relay ends with it too.
  core::async::CancelToken background_stop;
  std::mutex relay_mutex;
  std::optional<core::async::CancelToken> relay_stop;      // empty while no relay was started
  std::vector<core::async::JoinHandle<void>> relay_tasks;  // the relays not yet seen ended
};

}  // namespace varu::app
