// YAML text to a value tree of six kinds: null, boolean, number (a signed or
// unsigned 64-bit integer, or a finite float), text, list and object. Every
// object keeps its keys in ascending byte order; no line or column survives
// the conversion. Workspace manifests and plugin descriptors are read with
// it.
//
// Plain scalars are typed as the YAML 1.2 core schema says (null, booleans,
// decimal, 0o octal and 0x hex integers, floats); a quoted or block scalar is
// text; a non-finite float stays the text as written. Anchors and aliases
// are resolved, within the bounds of `YamlEvents` (depth, values, bytes
// copied). The text is read by libyaml's parser. Errors are
// `dev_manifest_invalid`:
//
//   varu-dev.yml isn't valid YAML.      detail "{fault} at byte {} line {} column {}"
//   varu-dev.yml isn't valid: a key must be a string.
//   varu-dev.yml isn't valid: a value couldn't be read.
//   varu-dev.yml isn't valid: its aliases expand past 1,000,000 values.   detail as above
//   varu-dev.yml isn't valid: its aliases copy more than 16 MiB.          detail as above
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "core/error.h"

namespace varu::dev {

// Objects are `std::map`s: keys in byte order, a later equal key replaces
// an earlier one.
using YamlValue = nlohmann::json;

// The value tree of the text's first document (null without one); further
// documents are parsed for syntax but not converted. `file_name` names the
// document in messages.
core::Result<YamlValue> read_yaml_value(std::string_view text, std::string_view file_name);

// "{file} isn't valid: {problem}." as `dev_manifest_invalid`.
core::CoreError yaml_invalid(std::string_view file_name, std::string_view problem);

}  // namespace varu::dev
