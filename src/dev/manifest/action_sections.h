// The readers of a manifest's `actions`, `params` (with a param's
// `values_from`) and `profiles`. Each gives its section or the text of the
// first problem; a problem inside a profile is "profiles.{name}: {problem}".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dev/manifest/manifest_types.h"
#include "dev/manifest/manifest_values.h"

namespace varu::dev {

inline constexpr std::string_view kValuesFromForms = "values_from: a glob, { glob: … } or { command: … }";

ValueRead<std::map<std::string, ActionSpec>> read_actions(const YamlValue& v);
ValueRead<std::map<std::string, ParamSpec>> read_params(const YamlValue& v);
// Sets the param's `values_from_globs` or `values_from_command`.
ValueStatus read_values_from(const YamlValue& v, ParamSpec& param);
ValueRead<std::map<std::string, ProfileSpec>> read_profiles(const YamlValue& v);

}  // namespace varu::dev
