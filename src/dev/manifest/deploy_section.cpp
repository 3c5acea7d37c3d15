/*
 * Turns the `deploy` part of a parsed manifest into a DeploySpec. read_deploy_spec gives
 * read_section a table that pairs each key with a target in a local struct and a reader; overrides
 * and plugins go through readers of the same shape that fill structs of their own. A failed read
 * is passed up as std::unexpected, so a half-filled struct never reaches the caller. The readers
 * share no state between calls.
 */
#include "dev/manifest/deploy_section.h"

#include <array>

namespace varu::dev {

namespace {

// The order is tied to the switch in read_reload_via, which takes the position as the variant: 0
// is steward, 1 is plugman and the rest falls to its default, restart. A kind added here needs a
// case there, or it would be read as a restart.
constexpr std::array<std::string_view, 3> kReloadKinds = {"steward", "plugman", "restart"};

ValueRead<std::string> text(const YamlValue& v) { return read_text(v); }

// Null gives an unset optional, while a list without entries gives a set but empty one, so "not
// given" and "no globs" stay apart.
ValueRead<std::optional<std::vector<std::string>>> optional_globs(const YamlValue& v) {
  if (v.is_null()) return std::optional<std::vector<std::string>>();
  auto r = read_text_list(v);
  if (!r) return std::unexpected(std::move(r).error());
  return std::optional<std::vector<std::string>>(std::move(*r));
}

ValueRead<ProjectOverride> read_project_override(const YamlValue& v) {
  ProjectOverride out;
  auto status =
      read_section(v, "ProjectOverride",
                   {field("build", out.build, read_arg_list), field("then", out.then, read_command_list),
                    field("artifacts", out.artifacts, optional_globs), field("ignore", out.ignore, optional_globs)});
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

ValueRead<std::vector<std::string>> read_no_reload(const YamlValue& v) {
  if (v.is_null()) return std::vector<std::string>();
  return read_elements<std::string>(v, read_loose_text);
}

ValueRead<PluginsSpec> read_plugins_spec(const YamlValue& v) {
  PluginsSpec out;
  // Only a mapping or a list goes on to read_section; a text, a number or null is refused here as
  // the wrong type.
  if (!v.is_object() && !v.is_array()) return std::unexpected(invalid_type(v, "struct PluginsSpec"));
  const auto reload = [](const YamlValue& list) -> ValueRead<std::optional<std::vector<ReloadVia>>> {
    auto r = read_elements<ReloadVia>(list, read_reload_via);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<std::vector<ReloadVia>>(std::move(*r));
  };
  auto status = read_section(v, "PluginsSpec",
                             {field("jars", out.jars, read_text_list), field("skip", out.skip, read_text_list),
                              optional_field("dir", out.dir, text), field("reload", out.reload, reload),
                              field("no_reload", out.no_reload, read_no_reload)});
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

}  // namespace

ValueRead<std::optional<std::vector<std::vector<std::string>>>> read_command_list(const YamlValue& v) {
  using Commands = std::vector<std::vector<std::string>>;
  if (v.is_null()) return std::optional<Commands>();
  // A lone text is one command, so its words get an outer list of one. The result is unwrapped
  // unchecked: this counts on a text always reading as a set list.
  if (v.is_string()) return std::optional<Commands>(Commands{*read_arg_list(v).value()});
  if (!v.is_array()) return std::unexpected(std::string(kEitherMismatch));
  Commands out;
  for (const auto& element : v) {
    // Tested before read_arg_list because that gives an optional: a null element must not reach
    // the double dereference below.
    if (!element.is_string() && !element.is_array()) return std::unexpected(std::string(kEitherMismatch));
    auto words = read_arg_list(element);
    if (!words) return std::unexpected(std::string(kEitherMismatch));
    out.push_back(std::move(**words));
  }
  return std::optional<Commands>(std::move(out));
}

ValueRead<ReloadVia> read_reload_via(const YamlValue& v) {
  auto tagged = read_tagged(v, "ReloadVia", kReloadKinds);
  if (!tagged) return std::unexpected(std::move(tagged).error());
  switch (tagged->variant) {
    case 0: {
      ReloadSteward s;
      auto status = read_section(tagged->body, "variant ReloadVia::Steward", {field("tool", s.tool, text)});
      if (!status) return std::unexpected(std::move(status).error());
      return s;
    }
    case 1: {
      ReloadPlugman p;
      auto status = read_section(tagged->body, "variant ReloadVia::Plugman",
                                 {field("command", p.command, text), field("jar", p.jar, text)});
      if (!status) return std::unexpected(std::move(status).error());
      return p;
    }
    default: return ReloadRestart{};
  }
}

ValueRead<std::optional<DeploySpec>> read_deploy_spec(const YamlValue& v) {
  if (v.is_null()) return std::optional<DeploySpec>();
  DeploySpec out;
  // At this level an unset `then` and an empty one mean the same, so the optional is flattened to
  // an empty list. A ProjectOverride keeps the optional from read_command_list instead.
  const auto then = [](const YamlValue& value) -> ValueRead<std::vector<std::vector<std::string>>> {
    auto r = read_command_list(value);
    if (!r) return std::unexpected(std::move(r).error());
    return r->value_or(std::vector<std::vector<std::string>>());
  };
  const auto overrides = [](const YamlValue& value) -> ValueRead<std::map<std::string, ProjectOverride>> {
    auto entries = read_entries<ProjectOverride>(value, read_project_override);
    if (!entries) return std::unexpected(std::move(entries).error());
    return std::map<std::string, ProjectOverride>(entries->begin(), entries->end());
  };
  // `artifacts` is a plain list here but optional in an override; `ignore` is optional in both.
  auto status = read_section(
      v, "DeploySpec",
      {field("projects", out.projects, read_text_list), field("build", out.build, read_arg_list),
       field("then", out.then, then), field("artifacts", out.artifacts, read_text_list),
       field("ignore", out.ignore, optional_globs), null_reading_field("overrides", out.overrides, overrides),
       null_reading_field("plugins", out.plugins, read_plugins_spec)});
  if (!status) return std::unexpected(std::move(status).error());
  return std::optional<DeploySpec>(std::move(out));
}

}  // namespace varu::dev
