// What a caller asks of a bot-test start: the scenario inline, its file or
// its name, and the overrides handed to the scenario check.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace varu::dev {

// Which bot-test scenario to run, and how; the bot-test service decides
// among the inline scenario, the file and the name (the file wins over the
// name).
struct TestRunRequest {
  std::optional<std::string> file;
  std::optional<std::string> name;
  std::optional<nlohmann::ordered_json> scenario;
  std::optional<std::uint32_t> bots;
  std::optional<std::uint64_t> duration_s;
  std::optional<std::string> server;
};

}  // namespace varu::dev
