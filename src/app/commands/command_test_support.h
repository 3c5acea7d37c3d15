// Helpers of the tests that call one command group's bodies directly, on an
// application that isn't running: a call with JSON arguments, the outcome as
// a short code, and the account store on a memory secret store.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "auth/accounts.h"
#include "core/http/factories.h"
#include "core/json/document.h"

namespace varu::app::testing {

// Runs the body of `name` in `table` with `args` as the call's arguments.
inline CommandOutput call_command(desktop::App& app, const CommandTable& table, const std::string& name,
                                  const nlohmann::json& args = nlohmann::json::object()) {
  CommandCall c(app, name, core::json::Document::from_json(nlohmann::ordered_json(args)), "main");
  return table.find(name)->body(c);
}

// "ok", the command error's code, or "refused" for a plain refusal.
inline std::string code_of(const CommandOutput& out) {
  if (out) return "ok";
  if (auto* e = std::get_if<core::CommandError>(&out.error())) return e->code;
  return "refused";
}

// The account store of the data folder `dir`, its secrets in memory,
// registered on `app`.
inline std::shared_ptr<auth::accounts::Accounts> manage_memory_accounts(desktop::App& app,
                                                                        const std::filesystem::path& dir) {
  auth::accounts::Settings s(core::shared_http_client());
  s.open_store = [](const std::filesystem::path&) { return std::make_shared<auth::MemoryStore>(); };
  auto store = auth::accounts::load_file(dir, std::move(s));
  if (!store) return nullptr;
  app.state().manage(*store);
  return *store;
}

}  // namespace varu::app::testing
