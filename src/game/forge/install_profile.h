// The install profile of a Forge or NeoForge installer jar in both of its
// forms: the legacy one (an embedded version document and one universal jar)
// and the modern one (data values, processors and their libraries), and the
// reading of an installer jar into its version document, profile and the
// library files it carries under "maven/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoints.h"
#include "core/error.h"
#include "game/meta/version_json.h"

namespace varu::game::forge {

// One value of the profile's `data`, per side.
struct Sided {
  std::optional<std::string> client;
  std::optional<std::string> server;
  bool operator==(const Sided&) const = default;
};

struct Processor {
  std::string jar;  // maven coordinate
  std::vector<std::string> classpath;
  std::vector<std::string> args;                // argument templates
  std::map<std::string, std::string> outputs;   // output path template -> SHA-1 template
  std::optional<std::vector<std::string>> sides;
  bool operator==(const Processor&) const = default;
};

struct InstallProfile {
  std::uint32_t spec = 0;
  std::string version;
  std::string minecraft;
  std::optional<std::string> json;  // version document entry; absent: "/version.json"
  std::optional<std::string> path;
  std::map<std::string, Sided> data;
  std::vector<Processor> processors;
  std::vector<Library> libraries;
  bool operator==(const InstallProfile&) const = default;
};

struct InstallerContents {
  VersionJson version;
  std::optional<InstallProfile> profile;     // absent for a legacy installer
  std::map<std::string, std::string> files;  // library-relative path -> entry name
  bool operator==(const InstallerContents&) const = default;
};

// An entry's whole content by exact name.
using EntryReader = std::function<core::Result<std::string>(std::string_view name)>;

// Reads "install_profile.json" and the version document through `read_entry`
// alone. Profile JSON errors are `Json` {"install_profile.json"}; a legacy
// `install.path` that isn't a coordinate is InvalidData "bad path {}".
core::Result<InstallerContents> read_install_profile(const std::set<std::string>& entry_names,
                                                     const EntryReader& read_entry);

// Opens the jar and reads it with `read_install_profile`; then every library
// URL of the profile and version document that is plain http on a known
// maven host is moved to https (`secure_library_urls`). Blocking.
core::Result<InstallerContents> read_installer_jar(const std::filesystem::path& jar,
                                                   const core::Endpoints& endpoints = core::Endpoints::process());

// A plain-http URL whose host is the host of one of the endpoints' https
// maven bases (game libraries, Forge, NeoForge, Forge's files service) in its
// https form; any other URL as given.
std::string secure_library_url(std::string_view url, const core::Endpoints& endpoints);
void secure_library_urls(std::vector<Library>& libraries, const core::Endpoints& endpoints);

}  // namespace varu::game::forge
