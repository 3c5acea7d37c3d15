/*
 * Turns a spawn's result into JSON and its failures into errors. A CoreError is first flattened
 * into a ClientFailure, and both the JSON values and the combined error are built from that
 * record, so one failure reads the same in either. The outcome writer has two forms: one writes
 * the clients itself, then hands over to the other, which fills in the rest.
 */
#include "dev/spawn/spawn_records.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <utility>

#include "core/command_error.h"
#include "core/util/utf8.h"

namespace varu::dev {

ClientFailure client_failure(std::string_view name, const core::CoreError& error) {
  return ClientFailure{.name = std::string(name),
                       .code = core::error_code(error),
                       .message = core::error_user_message(error),
                       .detail = core::error_detail(error)};
}

nlohmann::ordered_json named_error_value(const ClientFailure& failure) {
  nlohmann::ordered_json o{{"code", failure.code}};
  // The key is left out rather than written as null, so a reader has to test for its presence.
  if (failure.detail) o["detail"] = *failure.detail;
  o["message"] = failure.message;
  o["name"] = failure.name;
  return o;
}

nlohmann::ordered_json named_error_value(std::string_view name, const core::CoreError& error) {
  return named_error_value(client_failure(name, error));
}

// `failed` must hold at least one entry, since front() on an empty vector is undefined behaviour.
core::CoreError spawn_failed_error(const std::vector<ClientFailure>& failed) {
  std::string detail = failed.front().detail.value_or(std::string());
  // Each further line starts with a newline, so when the first failure has no detail the text
  // begins with an empty line, which the trim below removes.
  for (std::size_t i = 1; i < failed.size(); ++i) detail += fmt::format("\n{}: {}", failed[i].name, failed[i].message);
  return core::CoreError::area(failed.front().code, failed.front().message, {},
                               std::string(core::trim_unicode(detail)));
}

nlohmann::ordered_json spawn_outcome_value(const SpawnOutcome& outcome) {
  nlohmann::ordered_json clients = nlohmann::ordered_json::array();
  for (const auto& c : outcome.clients) clients.push_back(client_info_json(c));
  return spawn_outcome_value(outcome, std::move(clients));
}

nlohmann::ordered_json spawn_outcome_value(const SpawnOutcome& outcome, nlohmann::ordered_json clients) {
  nlohmann::ordered_json failed = nlohmann::ordered_json::array();
  for (const auto& f : outcome.failed) failed.push_back(named_error_value(f));
  // ordered_json keeps keys in the order they are first assigned, so moving these lines changes
  // the text of the answer.
  nlohmann::ordered_json o;
  o["clients"] = std::move(clients);
  o["failed"] = std::move(failed);
  o["whitelisted"] = outcome.whitelisted;
  o["template"] = write_template_info(outcome.template_info);
  o["templateMs"] = outcome.template_ms;
  o["cdsWarm"] = outcome.cds_warm;
  o["ms"] = outcome.ms;
  return o;
}

}  // namespace varu::dev
