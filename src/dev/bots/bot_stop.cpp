#include "dev/bots/bot_stop.h"

#include <fmt/format.h>

#include "core/command_error.h"
#include "core/log.h"

namespace varu::dev {

namespace {
constexpr std::string_view kTarget = "varu_dev::host::bot_test";
}  // namespace

void BotStopTask::run() {
  core::Status stopped = stop_(client_id_);
  if (stopped) return;
  if (!core::log::enabled(core::log::Level::Warn, kTarget)) return;
  core::log::write(core::log::Level::Warn, kTarget,
                   fmt::format("bot test: the bot didn't stop: {}", core::error_user_message(stopped.error())),
                   {{"client", client_id_}});
}

std::unique_ptr<BotStopTask> stop_bot_client(StopTestClient stop, std::string client_id) {
  return std::make_unique<BotStopTask>(std::move(stop), std::move(client_id));
}

std::unique_ptr<BotStopTask> stop_bot_client(TestClientRegistry& registry, std::string client_id) {
  return stop_bot_client(
      [&registry](std::string_view id) { return stop_test_client(registry, id); },
      std::move(client_id));
}

}  // namespace varu::dev
