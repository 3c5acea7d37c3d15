// A test client registered straight from a record, for the tests of what
// the bench does with its clients by their state, kind and use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "dev/clients/client_info.h"
#include "dev/clients/headless_clients.h"

namespace varu::dev {

// A client with that id and state, lean or full, whose Steward the bench
// last called at `last_use` (unix milliseconds; 0: never).
inline std::shared_ptr<TestClient> test_client(std::string id, ClientState state, bool lean = false,
                                               std::uint64_t last_use = 0) {
  ClientInfo info;
  info.id = std::move(id);
  info.setup.lean = lean;
  info.state = state;
  auto c = std::make_shared<TestClient>(info);
  c->touch(last_use);
  return c;
}

}  // namespace varu::dev
