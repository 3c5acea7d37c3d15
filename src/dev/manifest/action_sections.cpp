/*
 * Turns the `actions`, `params` and `profiles` sections of a manifest from YAML values into their
 * spec structs. Each record reader binds keys to the members of a local struct, lets read_section
 * fill them, and returns the struct only when that succeeds. The first error ends the reading, so
 * a caller never gets a partly filled map. A null section is an empty map.
 */
#include "dev/manifest/action_sections.h"

#include <fmt/format.h>

namespace varu::dev {

namespace {

ValueRead<std::string> text(const YamlValue& v) { return read_text(v); }

// A command that isn't given becomes an empty list, so `run` needs no optional.
ValueRead<std::vector<std::string>> words(const YamlValue& v) {
  auto r = read_arg_list(v);
  if (!r) return std::unexpected(std::move(r).error());
  return r->value_or(std::vector<std::string>());
}

// A map of records; an entry that is neither a map nor a list is refused
// by the record's own reader.
template <class T, class Read>
ValueRead<std::map<std::string, T>> read_record_map(const YamlValue& v, Read read) {
  std::map<std::string, T> out;
  if (v.is_null()) return out;
  auto entries = read_entries<T>(v, read);
  if (!entries) return std::unexpected(std::move(entries).error());
  // If a key came twice, emplace would keep the first entry.
  for (auto& [key, value] : *entries) out.emplace(std::move(key), std::move(value));
  return out;
}

// An action's reading error names the action, and the key when one of its
// values is wrong ("actions.build.timeout_s: ..."); an entry that isn't a
// record says what an action is.
ValueRead<ActionSpec> read_action(const std::string& name, const YamlValue& v) {
  // A list gets past this check on purpose: read_section decides what to do with it.
  if (!v.is_object() && !v.is_array())
    return std::unexpected(fmt::format("actions.{}: {}", name, invalid_type(v, "an action: a map with its `run` command")));
  ActionSpec out;
  std::vector<SectionField> fields;
  fields.push_back(field("run", out.run, words));
  fields.push_back(optional_field("description", out.description, text));
  fields.push_back(null_reading_field("params", out.params, read_name_list));
  fields.push_back(optional_field("cwd", out.cwd, text));
  fields.push_back(field("env", out.env, read_text_map));
  fields.push_back(optional_field("timeout_s", out.timeout_s, read_u64));
  fields.push_back(null_reading_field("stopped", out.stopped, read_bool));
  // Tells an error in a key's value from an error of the section as a whole; the wrappers below
  // set it.
  bool in_key = false;
  for (SectionField& f : fields) {
    // The old reader is moved into the wrapper before the wrapper takes its place. `in_key` is
    // held by reference, which works because the readers run only within this function.
    f.read = [&in_key, key = f.key, read = std::move(f.read)](const YamlValue& value) -> ValueStatus {
      auto r = read(value);
      if (!r) {
        in_key = true;
        return std::unexpected(fmt::format("{}: {}", key, r.error()));
      }
      return r;
    };
  }
  auto status = read_section(v, "ActionSpec", fields);
  // A wrapped reader has already put its key in front, so "timeout_s: ..." is joined with a dot.
  // Any other error follows the action's name after a colon, as in "actions.build: ...".
  if (!status) return std::unexpected(fmt::format("actions.{}{}{}", name, in_key ? "." : ": ", status.error()));
  return out;
}

ValueRead<ParamSpec> read_param(const YamlValue& v) {
  ParamSpec out;
  // One key fills one of two members, so this field is built by hand around the whole param
  // instead of being bound to a single member.
  SectionField values_from{"values_from", [&out](const YamlValue& value) { return read_values_from(value, out); }};
  auto status = read_section(v, "ParamSpec",
                             {optional_field("description", out.description, text),
                              field("values", out.values, read_loose_list), std::move(values_from)});
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

ValueRead<ProfileSpec> read_profile(const YamlValue& v) {
  ProfileSpec out;
  // A bare list is short for the servers: [a, b] reads like { servers: [a, b] } with no
  // description.
  if (v.is_array()) {
    auto servers = read_name_list(v);
    if (!servers) return std::unexpected(std::move(servers).error());
    out.servers = std::move(*servers);
    return out;
  }
  // Lists are already handled, so this refuses plain values, and null as well.
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ProfileSpec"));
  auto status = read_section(v, "ProfileSpec",
                             {null_reading_field("servers", out.servers, read_name_list),
                              optional_field("description", out.description, text)});
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

}  // namespace

// Null leaves the param as it was, and a plain string is a single glob. In the map form exactly
// one of `glob` and `command` may be in use.
ValueStatus read_values_from(const YamlValue& v, ParamSpec& param) {
  if (v.is_null()) return {};
  if (v.is_string()) {
    param.values_from_globs = {v.get<std::string>()};
    return {};
  }
  if (!v.is_object() && !v.is_array()) return std::unexpected(invalid_type(v, "struct Spec"));
  std::vector<std::string> globs;
  std::optional<std::vector<std::string>> command;
  auto status =
      read_section(v, "Spec", {field("glob", globs, read_text_list), field("command", command, read_arg_list)});
  if (!status) return status;
  // An empty glob list counts as not given: { glob: [], command: [ls] } takes the command, while {
  // glob: ["*.yml"], command: [ls] } is refused.
  if (!globs.empty()) {
    if (command) return std::unexpected(std::string(kValuesFromForms));
    param.values_from_globs = std::move(globs);
    return {};
  }
  // An empty command names nothing to run, so it gets the same refusal as no command.
  if (!command || command->empty()) return std::unexpected(std::string(kValuesFromForms));
  param.values_from_command = std::move(command);
  return {};
}

ValueRead<std::map<std::string, ActionSpec>> read_actions(const YamlValue& v) {
  std::map<std::string, ActionSpec> out;
  if (v.is_null()) return out;
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  for (const auto& [name, value] : v.items()) {
    // The name is passed along because read_action chooses how to join it to the error.
    auto action = read_action(name, value);
    if (!action) return std::unexpected(std::move(action).error());
    out.emplace(name, std::move(*action));
  }
  return out;
}

ValueRead<std::map<std::string, ParamSpec>> read_params(const YamlValue& v) {
  return read_record_map<ParamSpec>(v, read_param);
}

ValueRead<std::map<std::string, ProfileSpec>> read_profiles(const YamlValue& v) {
  std::map<std::string, ProfileSpec> out;
  if (v.is_null()) return out;
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  for (const auto& [name, value] : v.items()) {
    auto profile = read_profile(value);
    // read_profile doesn't know the profile's name, so it is added here.
    if (!profile) return std::unexpected(fmt::format("profiles.{}: {}", name, profile.error()));
    out.emplace(name, std::move(*profile));
  }
  return out;
}

}  // namespace varu::dev
