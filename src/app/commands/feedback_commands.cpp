/*
 * Registers one command that reads the language from the call, copies the installation id out of
 * the shared telemetry state, and waits for the poll fetch to finish before turning its result
 * into the answer.
 */
#include "app/commands/feedback_commands.h"

#include "app/commands/dispatcher.h"
#include "app/service_api.h"
#include "core/async/run_blocking.h"
#include "core/telemetry/telemetry.h"
#include "online/feedback/client.h"

namespace varu::app {

void register_feedback_commands(CommandTable& table) {
  table.add("polls_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto lang = VARU_TRY(call.arg<std::string>("lang"));
    auto api = call.app().state().try_get<ServiceApiClient>();
    // Without the service API the list fails with `feedback_unavailable`.
    std::string install_id;
    if (auto telemetry = call.app().state().try_get<core::telemetry::Telemetry>()) {
      // The lock covers only the copy of the id and is released before the fetch starts. With no
      // telemetry registered the id stays empty.
      std::lock_guard lock(telemetry->mutex);
      install_id = telemetry->state.installation_id;
    }
    auto polls = core::async::run_blocking(
        [api, install_id, lang]() -> core::Result<std::vector<online::Poll>> {
          return online::fetch_polls(api.get(), install_id, lang);
        });
    return answer_result(polls, online::write_polls);
  });
}

}  // namespace varu::app
