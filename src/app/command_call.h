// What a command body sees of its call: the name, the arguments object, the
// calling window's label and the application, with the decoders that turn
// a member into a typed argument or fetch a managed state object. Each
// decoder gives the dispatcher's refusal when it can't:
//   missing required member   "command {} missing required key {}"
//   member of the wrong form   "invalid args `{}` for command `{}`: {}"
//   state never registered     "state not managed for field `{}` on command `{}`. ..."
// Argument members are named in lowerCamelCase (`instanceId`); members the
// command doesn't read are ignored. In a body, `VARU_TRY` unwraps a decoder's
// value or answers with its refusal.
#pragma once

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_result.h"
#include "core/json/document.h"
#include "desktop/app.h"

namespace varu::app {

class CommandCall {
 public:
  CommandCall(desktop::App& app, std::string name, nlohmann::json args, std::string window_label)
      : app_(app), name_(std::move(name)), args_(std::move(args)), window_(std::move(window_label)) {}

  const std::string& name() const { return name_; }
  const nlohmann::json& args() const { return args_; }
  const std::string& window_label() const { return window_; }
  desktop::App& app() const { return app_; }

  // A required argument.
  template <class T>
  std::expected<T, CommandFailure> arg(std::string_view key) const {
    const auto it = args_.find(key);
    if (it == args_.end()) return refuse(fmt::format("command {} missing required key {}", name_, key));
    return decode<T>(key, *it);
  }

  // An optional argument: a missing member or null is nothing.
  template <class T>
  std::expected<std::optional<T>, CommandFailure> optional_arg(std::string_view key) const {
    const auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return std::optional<T>();
    auto v = decode<T>(key, *it);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<T>(std::move(*v));
  }

  // A required argument read by one of the record readers (`reader` takes a
  // `core::json::Value` and gives `core::json::Read<T>`); its error text is
  // the refusal's reason.
  template <class F>
  auto record(std::string_view key, F&& reader) const
      -> std::expected<typename std::invoke_result_t<F, const core::json::Value&>::value_type, CommandFailure> {
    const auto it = args_.find(key);
    if (it == args_.end()) return refuse(fmt::format("command {} missing required key {}", name_, key));
    auto doc = core::json::Document::from_json(nlohmann::ordered_json::parse(it->dump()));
    auto value = std::forward<F>(reader)(doc.root());
    if (!value) return refuse(fmt::format("invalid args `{}` for command `{}`: {}", key, name_, value.error().text()));
    return std::move(*value);
  }

  // A managed state object, named `field` in refusals.
  template <class T>
  std::expected<std::shared_ptr<T>, CommandFailure> state(std::string_view field) const {
    if (auto v = app_.state().try_get<T>()) return v;
    return refuse(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
        field, name_));
  }

 private:
  template <class T>
  std::expected<T, CommandFailure> decode(std::string_view key, const nlohmann::json& value) const {
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
      return refuse(fmt::format("invalid args `{}` for command `{}`: {}", key, name_, e.what()));
    }
  }

  desktop::App& app_;
  std::string name_;
  nlohmann::json args_;
  std::string window_;
};

}  // namespace varu::app
