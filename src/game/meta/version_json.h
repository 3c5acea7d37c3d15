// The version JSON model: one game version's document (or a loader profile,
// or the instance's stored joined copy) as plain value records. Readers are in
// version_json_read.h, the writer in version_json_write.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "game/meta/json_text.h"

namespace varu::game {

// --- Rules --------------------------------------------------------------

enum class RuleAction { allow, disallow, other };

struct VersionRange {
  std::optional<std::string> min;
  std::optional<std::string> max;
  bool operator==(const VersionRange&) const = default;
};

struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  std::optional<std::string> version;  // a pattern searched in the os version
  std::optional<VersionRange> version_range;
  bool operator==(const OsRule&) const = default;
};

struct Rule {
  RuleAction action = RuleAction::allow;
  std::optional<OsRule> os;
  // Feature name to the value as read (any JSON value).
  std::optional<std::map<std::string, JsonText>> features;
  bool operator==(const Rule&) const = default;
};

// --- Libraries ----------------------------------------------------------

struct Artifact {
  std::optional<std::string> path;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::optional<std::string> url;
  bool operator==(const Artifact&) const = default;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;
  std::optional<std::map<std::string, Artifact>> classifiers;
  bool operator==(const LibraryDownloads&) const = default;
};

struct Extract {
  std::vector<std::string> exclude;
  bool operator==(const Extract&) const = default;
};

struct Library {
  std::string name;
  std::optional<LibraryDownloads> downloads;
  std::optional<std::string> url;
  std::optional<std::vector<Rule>> rules;
  std::optional<std::map<std::string, std::string>> natives;
  std::optional<Extract> extract;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  bool operator==(const Library&) const = default;
};

// --- Launch sections ----------------------------------------------------

// A ruled argument: applies when its rules allow; one text or several.
struct RuledArgument {
  std::vector<Rule> rules;
  std::variant<std::string, std::vector<std::string>> value;
  bool operator==(const RuledArgument&) const = default;
};

// An argument element that is neither a string nor a readable ruled argument;
// kept unchanged and yields nothing at launch.
struct OpaqueArgument {
  JsonText value;
  bool operator==(const OpaqueArgument&) const = default;
};

// Plain text, ruled or opaque.
using Argument = std::variant<std::string, RuledArgument, OpaqueArgument>;

struct Arguments {
  std::vector<Argument> game;
  std::vector<Argument> jvm;
  std::optional<std::vector<Argument>> default_user_jvm;  // key "default-user-jvm"
  bool operator==(const Arguments&) const = default;
};

struct LogConfigFile {
  std::string id;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const LogConfigFile&) const = default;
};

struct LoggingEntry {
  std::string argument;
  LogConfigFile file;
  std::optional<std::string> type;
  bool operator==(const LoggingEntry&) const = default;
};

struct Logging {
  std::optional<LoggingEntry> client;
  bool operator==(const Logging&) const = default;
};

struct AssetIndexRef {
  std::string id;
  std::string sha1;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> total_size;
  std::string url;
  bool operator==(const AssetIndexRef&) const = default;
};

struct JavaVersionRef {
  std::optional<std::string> component;
  std::uint32_t major_version = 0;  // 0 counts as not given
  bool operator==(const JavaVersionRef&) const = default;
};

struct Downloads {
  std::optional<Artifact> client;
  bool operator==(const Downloads&) const = default;
};

// --- The document -------------------------------------------------------

struct VersionJson {
  std::string id;
  std::optional<std::string> inherits_from;
  std::optional<std::string> type;
  std::optional<std::string> main_class;
  std::optional<std::string> release_time;
  std::optional<std::string> time;
  std::vector<Library> libraries;
  std::optional<Arguments> arguments;
  std::optional<std::string> minecraft_arguments;
  std::optional<AssetIndexRef> asset_index;
  std::optional<std::string> assets;
  std::optional<Downloads> downloads;
  std::optional<JavaVersionRef> java_version;
  std::optional<Logging> logging;
  std::optional<std::uint32_t> compliance_level;
  std::optional<std::string> jar;
  bool operator==(const VersionJson&) const = default;
};

}  // namespace varu::game
