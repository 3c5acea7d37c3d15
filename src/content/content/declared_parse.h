// The readings of one metadata file into a `Declared`: "fabric.mod.json",
// "quilt.mod.json", and the TOML files of Forge and NeoForge mods. Pure: no
// file access, no logging, no errors; a file that can't be read declares
// nothing and the caller tries the jar's next metadata file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/declared.h"
#include "core/json/document.h"

namespace varu::content {

// A file's declaration and the nested jar paths it names (in file order,
// repeats kept; never stored).
struct ParsedDeclaration {
  Declared declared;
  std::vector<std::string> jars;
};

// By the entry name, compared exactly: "quilt.mod.json" the Quilt reading,
// "fabric.mod.json" the Fabric reading, any other name the TOML reading,
// which alone uses `fallback_version` (the manifest's version) for a
// version holding "${".
std::optional<ParsedDeclaration> declared_parse_fabric_quilt(std::string_view entry_name, std::string_view bytes,
                                                             const std::optional<std::string>& fallback_version);

// A Maven version range as version predicates (at least one): "[1.20.1,1.21)"
// gives ">=1.20.1 <1.21"; text that doesn't begin with a bracket gives "*".
std::vector<std::string> declared_maven_range(std::string_view text);

}  // namespace varu::content
