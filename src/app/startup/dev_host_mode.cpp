#include "app/startup/dev_host_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/startup/automation.h"
#include "auth/accounts.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/endpoints.h"
#include "core/http/client.h"
#include "core/http/factories.h"
#include "core/log.h"
#include "core/util/paths.h"
#include "dev/host/dev_host.h"

namespace varu::app {

namespace {

// The account store without the desktop's sign-in hooks: the dev host reads
// the offline accounts' names from it. None when `accounts.json` can't be
// read.
std::shared_ptr<auth::accounts::Accounts> load_host_accounts(const std::filesystem::path& root,
                                                             const core::Http& http) {
  auth::accounts::Settings settings(http.client);
  settings.endpoints = auth::http::Endpoints::from(core::Endpoints::process());
  auto store = auth::accounts::load_file(root, std::move(settings));
  if (!store) {
    core::log::warn("varu_dev::host", "the account store couldn't be read: {}", core::error_user_message(store.error()));
    return nullptr;
  }
  return *store;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Standard input as the host's lifeline when a test started it so (see
// `kTestLifelineVariable`); else -1.
int test_lifeline() {
  struct stat st {};
  if (!test_lifeline_wanted(env_text(kTestLifelineVariable), env_text("VARU_LAUNCHER_HOME"), env_text("TMPDIR")) ||
      ::fstat(STDIN_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
    return -1;
  return STDIN_FILENO;
}

}  // namespace

core::Status dev_host_start() {
  core::install_tls_provider();
  const auto root = VARU_TRY(core::data_root());
  const core::Paths paths{root};
  VARU_TRY_VOID(core::ensure_data_layout(paths));
  const auto http = VARU_TRY(core::http_new(paths));
  return dev::dev_host(root, load_host_accounts(root, http), test_lifeline());
}

int dev_host_exit_status(const core::Status& outcome) {
  if (outcome) return 0;
  const auto& e = outcome.error();
  if (const auto* area = e.get<core::AreaError>(); area && area->said.code == "dev_host_running") return 0;
  std::fprintf(stderr, "dev host: [%s] %s %s\n", core::error_code(e).c_str(), core::error_user_message(e).c_str(),
               core::error_detail(e).value_or("").c_str());
  return 1;
}

namespace {

// The host's routine on the blocking pool of a runtime that is never torn
// down: the tasks that watch the servers a host leaves running end with the
// process, which ends without waiting for them. Gives the exit status.
int run_host() {
  auto* runtime = new core::async::Runtime;
  // The host serves until it stops, blocking on files and sockets.
  auto handle = runtime->spawn_blocking([] { return dev_host_start(); });
  auto outcome = handle.join(core::async::Until::forever());
  if (!outcome) {
    // The routine itself panicked (the runtime logged its record).
    std::fprintf(stderr, "dev host: [panic] %s \n", handle.abandon_reason().c_str());
    return 1;
  }
  return dev_host_exit_status(*outcome);
}

}  // namespace

int dev_host_main() {
  core::log::install_dev_host_logging();
  const int status = run_host();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace varu::app
