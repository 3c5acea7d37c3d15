// One call from the front end: the command name, its JSON arguments, the
// calling window, and a responder that takes exactly one answer, a value or
// a rejection. Copies share the responder; the first answer wins and later
// ones are dropped. Answers may come from any thread (they are posted to the
// main thread). A call dropped without an answer is rejected with
// "command {} didn't answer", so the page never waits forever.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace varu::desktop {

class Invocation {
 public:
  // `finish(ok, json_text)` delivers the answer; called at most once.
  using Finish = std::function<void(bool ok, std::string json)>;

  Invocation(std::string command, std::string args_json, std::string window_label, Finish finish);

  const std::string& command() const;
  // The arguments as JSON text: always an object.
  const std::string& args_text() const;
  nlohmann::json args() const;
  // Label of the window the call came from.
  const std::string& window_label() const;

  // Each returns false when the call was already answered.
  bool resolve(const nlohmann::json& value) const;
  bool resolve(const nlohmann::ordered_json& value) const;
  // `json` must be JSON text; anything else becomes a rejection. The text is
  // checked (one JSON value, UTF-8, nothing after it) before it goes on.
  bool resolve_text(std::string json) const;
  bool reject(const nlohmann::json& value) const;
  bool reject(const nlohmann::ordered_json& value) const;
  bool reject_text(std::string json) const;
  // For a text a JSON writer of this program just produced (a value's dump),
  // which is JSON by construction: it isn't checked again (but for builds
  // with checks, where a text that isn't JSON stops the process).
  bool resolve_written(std::string json) const;
  bool reject_written(std::string json) const;
  // Rejects with a plain JSON string, the form of the framework's refusals.
  bool reject_message(const std::string& message) const;

  bool answered() const;

 private:
  struct State;
  bool answer(bool ok, std::string json) const;
  bool answer_written(bool ok, std::string json) const;
  template <class J>
  bool answer_value(bool ok, const J& value) const;
  std::shared_ptr<State> state_;
};

}  // namespace varu::desktop
