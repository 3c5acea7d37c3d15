// What the installer's processors get from the install profile: the data
// values their templates refer to, the installer entries to extract for
// them, the processors that run on the client, and the library paths the
// profile names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "game/forge/install_profile.h"
#include "game/meta/library_plan.h"
#include "game/meta/maven.h"
#include "game/meta/rules.h"

namespace varu::game::forge {

// A library file the installer carries, as unpacked into the store.
struct CarriedFile {
  std::string sha1;  // lowercase hex
  std::uint64_t size = 0;
  bool operator==(const CarriedFile&) const = default;
};

// A parsed `client` data value.
struct DataMaven {
  MavenCoord coord;
};
struct DataLiteral {
  std::string text;
};
struct DataInstallerFile {
  std::string path;  // entry name inside the installer, no leading "/"
};
using DataValue = std::variant<DataMaven, DataLiteral, DataInstallerFile>;

// "[coord]", "'literal'" or an installer entry path (no empty or ".."
// component, no ":"). Refusal: InvalidData {"install_profile.json", "bad
// data value \"{}\""}.
core::Result<DataValue> parse_data_value(std::string_view text);

// The facts of one install that the fixed data keys name.
struct InstallerFacts {
  std::filesystem::path minecraft_jar;  // the vanilla client jar
  std::string minecraft_version;        // the profile's `minecraft`
  std::filesystem::path store_dir;
  std::filesystem::path installer_jar;
  std::filesystem::path libraries_dir;
  std::filesystem::path work_dir;
};

struct DataValues {
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::filesystem::path>> extract;  // entry name -> destination
};

// The profile's client values, resolved, then SIDE, MINECRAFT_JAR,
// MINECRAFT_VERSION, ROOT, INSTALLER and LIBRARY_DIR (replacing the
// profile's own entries of those names).
core::Result<DataValues> installer_data_values(const InstallProfile& profile, const InstallerFacts& facts);

// The library-relative paths of the client values that name a maven
// coordinate, in key order; other values add nothing.
std::vector<std::string> installer_entries(const InstallProfile& profile);

// The processors with no `sides` or with "client" among them, in order.
std::vector<Processor> select_client_processors(const std::optional<InstallProfile>& profile);

// The download items of the profile's libraries (rules applied, each path
// once) less the files the installer carries. Items with a URL but no SHA-1
// get the URL's ".sha1" side file. No profile: nothing.
std::vector<LibraryItem> collect_library_files(const std::optional<InstallProfile>& profile,
                                               const std::map<std::string, CarriedFile>& carried,
                                               const RuleContext& context, std::string_view libraries_base);

}  // namespace varu::game::forge
