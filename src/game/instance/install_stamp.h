// The install stamp `.varu/install.json`: what the last successful install put
// into an instance and from which inputs, and the install key that tells
// whether the instance is installed as its record now asks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"

namespace varu::game {

struct StampJava {
  std::string component;
  std::uint32_t major = 0;
  std::optional<std::string> runtime;
  std::string arch;
  bool operator==(const StampJava&) const = default;
};

// One library swap of the security rules.
struct AppliedLibrary {
  std::string rule;
  std::string from;
  std::string to;
  bool operator==(const AppliedLibrary&) const = default;
};

struct InstallStamp {
  std::uint32_t v = 1;
  std::string key;
  std::string version_id;
  std::string vanilla_sha1;
  std::optional<std::string> loader_sha1;
  StampJava java;
  std::optional<std::string> natives_dir;
  std::optional<std::string> game_assets;
  std::optional<std::string> asset_index;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string installed_at;
  std::vector<std::string> security;  // "<rule id>@<digest>", sorted
  std::vector<AppliedLibrary> security_libraries;
  bool operator==(const InstallStamp&) const = default;
};

// <data>/instances/<safe id>/.varu/install.json and .../.varu/version.json.
std::filesystem::path install_stamp_path(const core::Paths& paths, std::string_view id);
std::filesystem::path instance_version_json_path(const core::Paths& paths, std::string_view id);
// <data>/instances/<safe id>/.varu/install-files: the record of the files the
// last install placed (game/placed_files.h).
std::filesystem::path placed_files_path(const core::Paths& paths, std::string_view id);

// "<game version>|<loader>|<loader version>"; vanilla always has an empty
// loader version; another loader without a chosen version has no key.
std::optional<std::string> install_key(const InstanceConfig& config);

// The stamp from its text (object or positional array form); none for
// anything that is not a valid stamp of format 1.
std::optional<InstallStamp> parse_install_stamp(std::string_view text);
// The instance's stamp; none when missing, unreadable or invalid. Blocking.
std::optional<InstallStamp> read_install_stamp(const core::Paths& paths, std::string_view id);
// The stamp's text, indented by two spaces; `Json` "install stamp" on
// invalid UTF-8.
core::Result<std::string> write_install_stamp(const InstallStamp& stamp);

// True when the record has a key and the stamp holds exactly that key.
// Blocking (reads the stamp).
bool installed(const core::Paths& paths, std::string_view id, const InstanceConfig& config);

}  // namespace varu::game
