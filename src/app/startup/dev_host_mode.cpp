#include "app/startup/dev_host_mode.h"

#include <cstdio>

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/http.h"
#include "core/log.h"
#include "core/util/paths.h"

namespace varu::app {

namespace {

// The dev host's own routine joins this build with its subsystem; until
// then the mode ends as a host that can't start.
core::Status dev_host(const core::Paths&, const core::Http&) {
  return core::fail(core::CoreError::area("dev_host_unavailable", "This build of the launcher has no dev host."));
}

}  // namespace

core::Status dev_host_start() {
  core::install_tls_provider();
  const auto root = VARU_TRY(core::data_root());
  const core::Paths paths{root};
  VARU_TRY_VOID(core::ensure_data_layout(paths));
  const auto http = VARU_TRY(core::http_new(paths));
  // The account store joins here with the accounts subsystem; a store that
  // can't be read leaves the host without one.
  return dev_host(paths, http);
}

int dev_host_exit_status(const core::Status& outcome) {
  if (outcome) return 0;
  const auto& e = outcome.error();
  if (const auto* area = e.get<core::AreaError>(); area && area->said.code == "dev_host_running") return 0;
  std::fprintf(stderr, "dev host: [%s] %s %s\n", core::error_code(e).c_str(), core::error_user_message(e).c_str(),
               core::error_detail(e).value_or("").c_str());
  return 1;
}

int dev_host_main() {
  core::log::install_dev_host_logging();
  int status = 1;
  {
    core::async::Runtime runtime;
    auto handle = runtime.spawn([] { return dev_host_start(); });
    auto outcome = handle.join(core::async::Until::forever());
    if (!outcome) {
      // The routine itself panicked (the runtime logged its record).
      std::fprintf(stderr, "dev host: [panic] %s \n", handle.abandon_reason().c_str());
      return 1;
    }
    status = dev_host_exit_status(*outcome);
  }
  return status;
}

}  // namespace varu::app
