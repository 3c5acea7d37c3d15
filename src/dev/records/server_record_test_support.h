// The `server.json` the manager's tests register: a managed Paper server
// named after its id.
#pragma once

#include <string>

namespace varu::dev {

inline std::string managed_server_json(const std::string& id) {
  return R"({"id":")" + id + R"(","name":")" + id +
         R"(","kind":"paper","version":"1.21.4","memoryMb":1024,"ports":{"game":25565},)"
         R"("location":{"type":"managed"},"createdAt":"2026-12-27T10:00:00Z"})";
}

}  // namespace varu::dev
