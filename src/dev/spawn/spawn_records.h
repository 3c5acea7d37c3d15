// What a spawn of test clients is asked and what it answers: the request as
// the dev host and the MCP tool read it, the record of one client that
// didn't make it, and the outcome, with their JSON values for the host's
// answer and the MCP tool alike.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/clients/client_info.h"
#include "dev/templates/template_identity.h"

namespace varu::dev {

// Headless test clients to start.
struct SpawnRequest {
  std::string target;
  std::optional<std::uint32_t> count;
  std::vector<std::string> names;
  std::optional<bool> lean;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> heap_mb;
  std::optional<std::string> version;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::string> packs;  // "skip" or "load", checked by the spawn
  std::optional<std::string> backend;
  std::optional<std::string> owner;
};

// A client that didn't start or didn't get in game.
struct ClientFailure {
  std::string name;
  std::string code;
  std::string message;
  std::optional<std::string> detail;
  bool operator==(const ClientFailure&) const = default;
};

// The failure of player `name`: the error's code, user message and detail.
ClientFailure client_failure(std::string_view name, const core::CoreError& error);

// {code, detail (when there is one), message, name}.
nlohmann::ordered_json named_error_value(const ClientFailure& failure);
nlohmann::ordered_json named_error_value(std::string_view name, const core::CoreError& error);

// The `Area` error of a spawn in which no client got in game (`failed` is
// not empty): the first failure's code and message; as detail its detail, then a line "{name}:
// {message}" per other failure, trimmed.
core::CoreError spawn_failed_error(const std::vector<ClientFailure>& failed);

struct SpawnOutcome {
  std::vector<ClientInfo> clients;     // in game, in start order
  std::vector<ClientFailure> failed;   // the starts that failed, then the waits
  std::vector<std::string> whitelisted;
  TemplateInfo template_info;
  std::uint64_t template_ms = 0;
  bool cds_warm = false;
  std::uint64_t ms = 0;
};

// {clients, failed, whitelisted, template, templateMs, cdsWarm, ms}.
nlohmann::ordered_json spawn_outcome_value(const SpawnOutcome& outcome);
// The same with the clients as the caller wrote them.
nlohmann::ordered_json spawn_outcome_value(const SpawnOutcome& outcome, nlohmann::ordered_json clients);

}  // namespace varu::dev
