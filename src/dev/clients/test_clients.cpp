/*
 * Keeps the test clients by id and answers from that map who is registered, in what state and idle
 * for how long. Lookups hand out shared pointers, so a client stays alive after the registry's
 * lock is released, while its state is read and changed under its own lock. The idle check holds
 * the registry's read lock throughout and takes each client's lock inside it.
 */
#include "dev/clients/test_clients.h"

#include <fmt/format.h>

#include <mutex>

namespace varu::dev {

ClientState TestClient::state() const {
  std::shared_lock lock(lock_);
  return info_.state;
}

void TestClient::set_state(ClientState state) {
  std::unique_lock lock(lock_);
  info_.state = state;
}

ClientInfo TestClient::info() const {
  std::shared_lock lock(lock_);
  return info_;
}

void TestClientRegistry::add(std::shared_ptr<TestClient> client) {
  std::unique_lock lock(lock_);
  const std::string id = client->id();
  // An id added again replaces the earlier entry; that client lives on only while someone else
  // holds it.
  clients_[id] = std::move(client);
}

std::shared_ptr<TestClient> TestClientRegistry::find(std::string_view id) const {
  std::shared_lock lock(lock_);
  const auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TestClient>> TestClientRegistry::clients() const {
  std::shared_lock lock(lock_);
  std::vector<std::shared_ptr<TestClient>> out;
  out.reserve(clients_.size());
  for (const auto& [id, client] : clients_) out.push_back(client);
  return out;
}

std::vector<ClientInfo> TestClientRegistry::list() const {
  std::vector<ClientInfo> out;
  // Works on a copy of the pointers, so each record is read after the registry's lock is released
  // and the list may mix states from slightly different moments.
  for (const auto& client : clients()) out.push_back(client->info());
  return out;
}

std::vector<std::string> idle_lean_client_ids(const TestClientRegistry& registry, std::uint64_t now_ms,
                                              std::uint64_t threshold_ms) {
  return registry.with_clients([&](const auto& clients) {
    std::vector<std::string> ids;
    for (const auto& [id, client] : clients) {
      if (!client->lean()) continue;
      const ClientState state = client->state();
      if (state == ClientState::Stopped || state == ClientState::Crashed) continue;
      const std::uint64_t last = client->last_use_ms();
      // Unsigned: a last use after `now_ms` would wrap to a huge idle time, so it counts as 0.
      const std::uint64_t idle = now_ms > last ? now_ms - last : 0;
      // With a threshold of 60000, an idle time of 60000 stays and 60001 is listed.
      if (idle > threshold_ms) ids.push_back(id);
    }
    return ids;
  });
}

core::Status stop_test_clients(TestClientRegistry& registry, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (!registry.find(id))
      return core::fail(core::CoreError::area(
          "dev_unknown_client", fmt::format("There's no test client \"{}\": dev_status lists them.", id)));
  }
  // A registered client can only come from a spawn, which this build lacks.
  return {};
}

std::vector<std::string> stop_all_test_clients(TestClientRegistry& registry) {
  std::vector<std::string> ids;
  for (const auto& client : registry.clients()) ids.push_back(client->id());
  return ids;
}

}  // namespace varu::dev
