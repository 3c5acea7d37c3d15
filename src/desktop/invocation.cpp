#include "desktop/invocation.h"

#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/check.h"

namespace varu::desktop {

struct Invocation::State {
  std::string command;
  std::string args;
  std::string window;
  Finish finish;
  std::atomic<bool> done{false};

  ~State() {
    if (!done.exchange(true) && finish)
      finish(false, nlohmann::json(fmt::format("command {} didn't answer", command))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
};

Invocation::Invocation(std::string command, std::string args_json, std::string window_label, Finish finish)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->args = args_json.empty() ? "{}" : std::move(args_json);
  state_->window = std::move(window_label);
  state_->finish = std::move(finish);
}

const std::string& Invocation::command() const { return state_->command; }
const std::string& Invocation::args_text() const { return state_->args; }
const std::string& Invocation::window_label() const { return state_->window; }

nlohmann::json Invocation::args() const {
  auto v = nlohmann::json::parse(state_->args, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return nlohmann::json::object();
  return v;
}

bool Invocation::answer(bool ok, std::string json) const {
  if (state_->done.exchange(true)) return false;
  if (!nlohmann::json::accept(json)) {
    ok = false;
    json = nlohmann::json(fmt::format("command {} answered with invalid JSON", state_->command))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (state_->finish) state_->finish(ok, std::move(json));
  return true;
}

bool Invocation::answer_written(bool ok, std::string json) const {
  VARU_DCHECK(nlohmann::json::accept(json));
  if (state_->done.exchange(true)) return false;
  if (state_->finish) state_->finish(ok, std::move(json));
  return true;
}

namespace {
template <class J>
std::string dump(const J& v) {
  // Invalid UTF-8 in a string is replaced rather than thrown on.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

// A dump is JSON whatever the value holds, so it isn't checked again; but a
// discarded value (a failed parse) dumps as "<discarded>", which the check
// turns into the rejection.
template <class J>
bool Invocation::answer_value(bool ok, const J& value) const {
  if (value.is_discarded()) return answer(ok, dump(value));
  return answer_written(ok, dump(value));
}

bool Invocation::resolve(const nlohmann::json& value) const { return answer_value(true, value); }
bool Invocation::resolve(const nlohmann::ordered_json& value) const { return answer_value(true, value); }
bool Invocation::resolve_text(std::string json) const { return answer(true, std::move(json)); }
bool Invocation::resolve_written(std::string json) const { return answer_written(true, std::move(json)); }
bool Invocation::reject(const nlohmann::json& value) const { return answer_value(false, value); }
bool Invocation::reject(const nlohmann::ordered_json& value) const { return answer_value(false, value); }
bool Invocation::reject_text(std::string json) const { return answer(false, std::move(json)); }
bool Invocation::reject_written(std::string json) const { return answer_written(false, std::move(json)); }
bool Invocation::reject_message(const std::string& message) const { return reject(nlohmann::json(message)); }
bool Invocation::answered() const { return state_->done.load(); }

}  // namespace varu::desktop
