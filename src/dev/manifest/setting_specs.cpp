/*
 * Reads the declared settings of a manifest into SettingSpec records, checks them, and works out
 * the variables a workspace's process receives. read_setting_list passes each entry to
 * read_setting_specs, which maps fields to members but doesn't check keys, duplicates or defaults.
 * That is left to validate_settings, which runs over the finished list and judges defaults with
 * setting_value_problem, the same check that new values go through. find_setting and
 * workspace_env_vars then work on a loaded workspace and only read from it.
 */
#include "dev/manifest/setting_specs.h"

#include <fmt/format.h>

#include <array>
#include <set>

#include "base/ascii.h"
#include "core/command_error.h"
#include "core/util/utf8.h"
#include "dev/manifest/env_files.h"
#include "dev/records/yaml_value.h"

namespace varu::dev {

namespace {

// Indexed by SettingType in both directions: read_setting_specs casts a matched index to the enum
// and setting_type_name casts back, so the order must follow the enumerators.
constexpr std::array<std::string_view, 4> kTypes = {"bool", "string", "number", "enum"};

ValueRead<std::string> text(const YamlValue& v) { return read_text(v); }

// An optional sign, then digits with an optional fraction and exponent, or
// inf, infinity or nan in any case.
bool reads_as_float(std::string_view s) {
  // One sign at most is dropped, so "+-1" stops at the second sign with no digits counted and is
  // refused.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  const std::string lower = base::lower_ascii(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0;
  // Digits before and after the point share one count, so ".5" and "5." both pass while "." and
  // the empty text fail.
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused, "1e3" is
    // accepted.
    if (exponent == 0) return false;
  }
  // Anything left over refuses the text: "0x10" stops at the x with only one of its four
  // characters consumed.
  return i == s.size();
}

}  // namespace

// The pointer is usable as a C string because the table's views cover whole string literals, which
// end in a null character.
const char* setting_type_name(SettingType type) { return kTypes[static_cast<std::size_t>(type)].data(); }

ValueRead<SettingSpec> read_setting_specs(const YamlValue& entry, std::string_view label) {
  SettingSpec out;
  const auto type = [](const YamlValue& value) -> ValueRead<SettingType> {
    auto i = read_named(value, kTypes);
    if (!i) return std::unexpected(std::move(i).error());
    return static_cast<SettingType>(*i);
  };
  // A null `applies` becomes the default here, so the spec holds a plain value and later code
  // needn't handle an absent one.
  const auto applies = [](const YamlValue& value) -> ValueRead<SettingApplies> {
    auto a = read_setting_applies(value);
    if (!a) return std::unexpected(std::move(a).error());
    return setting_applies_or_default(*a);
  };
  // The order of the fields matters: an entry may also be a plain sequence, read by position, so
  // [B, L, D, bool, true] fills key, label, description, type and default.
  auto status = read_section(
      entry, "SettingSpec",
      {null_reading_field("key", out.key, text), optional_field("label", out.label, text),
       optional_field("description", out.description, text), field("type", out.type, type),
       optional_field("default", out.default_value, read_loose_text), field("values", out.values, read_loose_list),
       null_reading_field("secret", out.secret, read_bool), field("applies", out.applies, applies),
       null_reading_field("affects", out.affects, read_name_list)});
  if (!status) return std::unexpected(fmt::format("settings.{}: {}", label, status.error()));
  return out;
}

ValueRead<std::vector<SettingSpec>> read_setting_list(const YamlValue& v) {
  std::vector<SettingSpec> out;
  if (v.is_null()) return out;
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto spec = read_setting_specs(v[i], std::to_string(i));
      if (!spec) return std::unexpected(std::move(spec).error());
      out.push_back(std::move(*spec));
    }
    return out;
  }
  if (!v.is_object()) return std::unexpected(std::string("settings: a list or a map"));
  for (const auto& [name, value] : v.items()) {
    // The entry is copied because the key is written into it and `v` is const.
    YamlValue record = value;
    // A name with nothing after it becomes an empty map, which lets it declare a setting by its
    // key alone.
    if (record.is_null()) record = YamlValue::object();
    // The map's own key replaces a `key` given inside the entry.
    if (record.is_object()) record["key"] = name;
    auto spec = read_setting_specs(record, name);
    if (!spec) return std::unexpected(std::move(spec).error());
    out.push_back(std::move(*spec));
  }
  return out;
}

core::Result<void> validate_settings(std::span<const SettingSpec> settings) {
  // The views point into the keys of `settings`, which stay in place for the length of the call.
  std::set<std::string_view> seen;
  for (const auto& s : settings) {
    if (!is_env_name(s.key))
      return std::unexpected(yaml_invalid(
          "varu-dev.yml", fmt::format("the setting \"{}\" isn't a variable name (letters, digits, _)", s.key)));
    if (!seen.insert(s.key).second)
      return std::unexpected(yaml_invalid("varu-dev.yml", fmt::format("the setting {} is declared twice", s.key)));
    // Tested before the default, since an enum with no values would otherwise refuse its default
    // with an empty list of choices.
    if (s.type == SettingType::Enum && s.values.empty())
      return std::unexpected(yaml_invalid("varu-dev.yml", fmt::format("settings.{}: an enum needs `values`", s.key)));
    if (s.default_value) {
      // Only the verdict is used; the normalised text is dropped, so a Bool default of "yes"
      // passes and stays "yes" in the spec.
      if (auto ok = setting_value_problem(s, *s.default_value); !ok)
        return std::unexpected(yaml_invalid(
            "varu-dev.yml", fmt::format("settings.{}.default: {}", s.key, core::error_user_message(ok.error()))));
    }
  }
  return {};
}

// The pointer leads into the workspace's own list, so it holds only while that workspace lives and
// its settings aren't changed.
core::Result<const SettingSpec*> find_setting(const LoadedWorkspace& workspace, std::string_view key) {
  for (const auto& s : workspace.manifest.settings)
    if (s.key == key) return &s;
  std::string keys;
  for (const auto& s : workspace.manifest.settings) keys += (keys.empty() ? "" : ", ") + s.key;
  return std::unexpected(core::CoreError::area(
      "dev_unknown_setting", fmt::format("The workspace {} has no setting \"{}\".", workspace.id, key), {},
      fmt::format("settings: {}", keys.empty() ? "none" : keys)));
}

std::vector<std::pair<std::string, std::string>> workspace_env_vars(const LoadedWorkspace& workspace,
                                                                    const std::map<std::string, std::string>& kept,
                                                                    bool env_files_count) {
  std::map<std::string, std::string> vars;
  if (env_files_count) vars = read_env_files(workspace.folder, workspace.manifest.env_files);
  // Walking the declarations rather than `kept` is what keeps out a stored value whose setting is
  // no longer declared. A declared setting with no value from any source gets no variable at all,
  // not an empty one.
  for (const auto& s : workspace.manifest.settings) {
    if (auto it = kept.find(s.key); it != kept.end()) {
      vars[s.key] = it->second;
    } else if (env_files_count && !vars.contains(s.key) && s.default_value) {
      vars[s.key] = *s.default_value;
    }
  }
  return {vars.begin(), vars.end()};
}

core::Result<std::string> setting_value_problem(const SettingSpec& spec, std::string_view value) {
  // The trimmed text is both what is checked and what is returned, so " -1.5e3 " is stored as
  // "-1.5e3"; a number is otherwise kept as typed.
  const std::string trimmed(core::trim_unicode(value));
  const auto refuse = [&](std::string_view expected) -> core::Result<std::string> {
    return std::unexpected(core::CoreError::invalid_input(fmt::format("{}: {}.", spec.key, expected)));
  };
  const auto one_line = [&] {
    return trimmed.find('\n') == std::string::npos && trimmed.find('\0') == std::string::npos;
  };
  switch (spec.type) {
    case SettingType::Bool: {
      // Lowering the case first makes " YES " match "yes" and come back as "true".
      const std::string lower = base::lower_ascii(trimmed);
      if (lower == "true" || lower == "1" || lower == "yes" || lower == "on") return std::string("true");
      if (lower == "false" || lower == "0" || lower == "no" || lower == "off") return std::string("false");
      return refuse("true or false");
    }
    case SettingType::Number:
      if (!reads_as_float(trimmed)) return refuse("a number");
      return trimmed;
    case SettingType::String:
      if (!one_line()) return refuse("one line of text");
      return trimmed;
    case SettingType::Enum: {
      bool listed = false;
      // The match is exact, case included: with the values a and b, "B" is refused.
      for (const auto& v : spec.values) listed |= v == trimmed;
      if (!listed) {
        std::string all;
        for (const auto& v : spec.values) all += (all.empty() ? "" : ", ") + v;
        return refuse(fmt::format("one of {}", all));
      }
      // Being listed isn't enough, as a declared value could itself contain a line break or a null
      // character.
      if (!one_line()) return refuse("one line of text");
      return trimmed;
    }
  }
  return trimmed;
}

}  // namespace varu::dev
