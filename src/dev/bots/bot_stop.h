// The stop of one bot's test client at the end of a bot test run. The task
// is made unstarted and does its work when run; it never fails: a failed
// stop leaves one warning in the log and is otherwise ignored.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/clients/headless_clients.h"

namespace varu::dev {

// Stops the test client with this id or name; bounds its own waits.
using StopTestClient = std::function<core::Status(std::string_view id)>;

class BotStopTask {
 public:
  BotStopTask(StopTestClient stop, std::string client_id)
      : stop_(std::move(stop)), client_id_(std::move(client_id)) {}

  // Runs the stop. A failure is logged at WARN ("bot test: the bot didn't
  // stop: {}", field `client`), its message built only when WARN events of
  // the target pass the filter.
  void run();

 private:
  StopTestClient stop_;
  std::string client_id_;
};

// The task that stops the client `client_id` through `stop`.
std::unique_ptr<BotStopTask> stop_bot_client(StopTestClient stop, std::string client_id);
// The same over the registry's stop.
std::unique_ptr<BotStopTask> stop_bot_client(TestClientRegistry& registry, std::string client_id);

}  // namespace varu::dev
