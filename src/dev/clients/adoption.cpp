// The once-only load of the test-client registry: clients that an earlier
// host process started and that still work in their folder are taken back.
#include <fmt/format.h>

#include "core/async/runtime.h"
#include "core/log.h"
#include "dev/clients/client_watch.h"
#include "dev/clients/connection.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/run_record.h"

namespace varu::dev {

namespace {

constexpr std::string_view kTarget = "varu_dev::clients";

void adopt(TestClientRegistry& registry) {
  if (registry.clients_dir().empty()) return;
  const std::filesystem::path clients = registry.clients_dir();
  auto scan = core::async::spawn_blocking([clients] { return scan_client_records(clients); });
  auto records = scan.join(core::async::Until::forever());
  if (!records) return;  // a failed scan adopts nothing
  for (const RunRecord& record : *records) {
    if (registry.find(record.id)) continue;
    const std::filesystem::path folder = clients / record.id;
    core::log::write(core::log::Level::Info, kTarget, "test client still running: adopted",
                     {{"client", record.id}, {"pid", std::to_string(record.pid)}});
    auto client = std::make_shared<TestClient>(record, folder);
    read_client_connection(registry, *client);
    registry.add(client);
    spawn_exit_watcher(registry, client);
  }
}

}  // namespace

void load_test_clients(TestClientRegistry& registry) {
  registry.loaded().get_or_init([&] {
    adopt(registry);
    return true;
  });
}

}  // namespace varu::dev
