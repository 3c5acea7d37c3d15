#include "app/commands/dispatcher.h"

#include "app/core_state.h"
#include "app/dev_mode.h"
#include "core/async/runtime.h"
#include "core/json/document.h"

namespace varu::app {

bool CommandTable::add(std::string name, RunMode mode, CommandBody body) {
  return add_row(CommandRow{std::move(name), mode, std::move(body), std::nullopt});
}

bool CommandTable::add_row(CommandRow row) {
  auto key = row.name;
  return rows_.try_emplace(std::move(key), std::move(row)).second;
}

const CommandRow* CommandTable::find(std::string_view name) const {
  if (name.size() < 4 || name.size() > 30) return nullptr;
  const auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

bool dev_mode_on(desktop::App& app) {
  auto core = app.state().try_get<CoreState>();
  return dev_mode_wanted(core && core->dev_mode());
}

core::CommandError dev_mode_off_error() {
  return {"dev_mode_off", {}, "Turn on dev mode in Settings first.", std::nullopt};
}

namespace {

// Every text of a response is written by a JSON writer (a body's value by
// its own), so the invocation doesn't check it again.
void answer(const desktop::Invocation& call, const CommandOutput& output) {
  Response r = command_result_to_response(output);
  if (r.ok)
    call.resolve_written(std::move(r.json));
  else
    call.reject_written(std::move(r.json));
}

}  // namespace

void run_command(desktop::App& app, const CommandRow& row, const desktop::Invocation& call) {
  auto args = core::json::Document::parse(call.args_text().empty() ? std::string_view("{}") : call.args_text());
  if (!args || !args->root().is_object()) {
    answer(call, refuse(fmt::format("invalid args for command `{}`: the arguments aren't a JSON object", row.name)));
    return;
  }
  CommandCall context(app, row.name, std::move(*args), call.window_label());
  answer(call, row.body(context));
}

bool invoke_handler(desktop::App& app, const CommandTable& table, desktop::Invocation& call) {
  const CommandRow* row = table.find(call.command());
  if (!row) return false;
  if (row->mode == RunMode::Direct) {
    run_command(app, *row, call);
    return true;
  }
  // Detached: nothing cancels it when the page stops waiting. Task commands
  // block on files and transfers, so they run on the blocking pool.
  core::async::spawn_blocking([&app, row, call]() { run_command(app, *row, call); }).detach();  // ends with its answer
  return true;
}

bool invoke_gate(desktop::App& app, const CommandTable& table, desktop::Invocation& call) {
  if (call.command().starts_with("dev_") && !dev_mode_on(app)) {
    answer(call, std::unexpected<CommandFailure>(dev_mode_off_error()));
    return true;
  }
  return invoke_handler(app, table, call);
}

}  // namespace varu::app
