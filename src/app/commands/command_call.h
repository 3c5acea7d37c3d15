// What a command body sees of its call: the name, the arguments object, the
// calling window's label and the application, with the decoders that turn
// a member into a typed argument or fetch a managed state object. Each
// decoder gives the dispatcher's refusal when it can't:
//   missing required member   "command {} missing required key {}"
//   member of the wrong form   "invalid args `{}` for command `{}`: {}"
// except a field of an argument read by `form` (the edits a user typed, like
// the width in `patch.settings.resolution`): that answers the CommandError
// `invalid_argument` naming the field, so the window can say it beside it.
//   state never registered     "state not managed for field `{}` on command `{}`. ..." (the
//                              state type's name, `desktop::state_name`)
// Arguments are read by the kind readers of core/json: the reason of a wrong
// form is its message ("invalid type: integer `5`, expected a string"), a
// member given twice at the top keeps its last value, and records read by
// `record` have their own rules (a repeated field is refused). Argument
// members are named in lowerCamelCase (`instanceId`); members the command
// doesn't read are ignored. A command's arguments are described once, as a
// `core::json::ParamList` (its keys, kinds and which it must be given), and
// read whole from that description by `params`: the table's row carries the
// same description, so the keys the command reads are the keys it states.
// In a body, `VARU_TRY` unwraps a decoder's value or answers with its
// refusal.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/command_result.h"
#include "core/json/document.h"
#include "core/json/params.h"
#include "core/json/record.h"
#include "desktop/app.h"

namespace varu::core::json {
template <class Args, std::size_t N>
struct ParamList;
}  // namespace varu::core::json

namespace varu::app {

// `invalid_argument` for the field `error.member` inside the argument `key`
// of `command`: params field ("patch.settings.resolution.width") and command,
// a sentence naming the field and the form it takes ("Width must be a whole
// number from 0 to 4294967295."), the reader's words as detail.
core::CommandError undecodable_field(std::string_view command, std::string_view key,
                                     const core::json::ReadError& error);

// The refusal of `command` for the param `key` that `reading` refused, read
// from `args`: "command {} missing required key {}" when the key has no
// value, else "invalid args `{}` for command `{}`: {}" around the kind
// reader's words.
Refusal param_refusal(std::string_view command, const core::json::Value& args, std::string_view key,
                      const core::CoreError& reading);

class CommandCall {
 public:
  // `args`: the parsed arguments, an object.
  CommandCall(desktop::App& app, std::string name, core::json::Document args, std::string window_label)
      : app_(app), name_(std::move(name)), args_(std::move(args)), window_(std::move(window_label)) {}

  const std::string& name() const { return name_; }
  const std::string& window_label() const { return window_; }
  desktop::App& app() const { return app_; }

  // The member `key` of the arguments (the last one when given twice).
  std::optional<core::json::Value> member(std::string_view key) const { return args_.root().find(key); }

  // A required argument.
  template <class T>
  std::expected<T, CommandFailure> arg(std::string_view key) const {
    return record(key, [](const core::json::Value& v) { return core::json::read_as<T>(v); });
  }

  // An optional argument: a missing member or null is nothing (as the call
  // surfaces' param readers look it up).
  template <class T>
  std::expected<std::optional<T>, CommandFailure> optional_arg(std::string_view key) const {
    const auto v = core::json::param_value(args_.root(), key);
    if (!v) return std::optional<T>();
    return decode(key, *v, [](const core::json::Value& v) { return core::json::read_as<std::optional<T>>(v); });
  }

  // A required argument read by one of the record readers (`reader` takes a
  // `core::json::Value` and gives `core::json::Read<T>`); its error message
  // is the refusal's reason.
  template <class F>
  auto record(std::string_view key, F&& reader) const
      -> std::expected<typename std::invoke_result_t<F, const core::json::Value&>::value_type, CommandFailure> {
    const auto v = member(key);
    if (!v) return refuse(fmt::format("command {} missing required key {}", name_, key));
    return decode(key, *v, std::forward<F>(reader));
  }

  // `record` for an argument that carries what the user typed into a form:
  // a field inside it that can't be read is the user's mistake, answered as
  // `invalid_argument` naming that field; the argument itself of the wrong
  // form is still the refusal.
  template <class F>
  auto form(std::string_view key, F&& reader) const
      -> std::expected<typename std::invoke_result_t<F, const core::json::Value&>::value_type, CommandFailure> {
    const auto v = member(key);
    if (!v) return refuse(fmt::format("command {} missing required key {}", name_, key));
    return form_value(key, *v, std::forward<F>(reader));
  }

  // `form` for the value `v` of the argument `key`, taken as it is given
  // (a described param read as a JSON value).
  template <class F>
  auto form_value(std::string_view key, const core::json::Value& v, F&& reader) const
      -> std::expected<typename std::invoke_result_t<F, const core::json::Value&>::value_type, CommandFailure> {
    auto value = std::forward<F>(reader)(v);
    if (!value && !value.error().member.empty())
      return std::unexpected<CommandFailure>(undecodable_field(name_, key, value.error()));
    if (!value) return refuse(fmt::format("invalid args `{}` for command `{}`: {}", key, name_, value.error().message));
    return std::move(*value);
  }

  // The arguments read whole by their description, in its order; the first
  // refused param ends the reading with its refusal (`param_refusal`).
  template <class Args, std::size_t N>
  std::expected<Args, CommandFailure> params(const core::json::ParamList<Args, N>& list) const {
    const core::json::ParamReader reader(args_.root());
    Args out{};
    for (std::size_t i = 0; i < N; ++i)
      if (auto read = list.reads[i](reader, list.specs[i].key, out); !read)
        return std::unexpected<CommandFailure>(param_refusal(name_, args_.root(), list.specs[i].key, read.error()));
    return out;
  }

  // A managed state object, named in refusals by its type
  // (`desktop::state_name`).
  template <class T>
  std::expected<std::shared_ptr<T>, CommandFailure> state() const {
    if (auto v = app_.state().try_get<T>()) return v;
    return refuse(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
        desktop::state_name<T>(), name_));
  }

 private:
  template <class F>
  auto decode(std::string_view key, const core::json::Value& v, F&& reader) const
      -> std::expected<typename std::invoke_result_t<F, const core::json::Value&>::value_type, CommandFailure> {
    auto value = std::forward<F>(reader)(v);
    if (!value) return refuse(fmt::format("invalid args `{}` for command `{}`: {}", key, name_, value.error().message));
    return std::move(*value);
  }

  desktop::App& app_;
  std::string name_;
  core::json::Document args_;
  std::string window_;
};

}  // namespace varu::app
