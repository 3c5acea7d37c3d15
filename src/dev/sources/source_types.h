// What a server source lookup finds: the file to fetch with its expected
// size and digest, and the version, build and Java major it belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_error.h"

namespace varu::dev::sources {

// An expected digest as hex text, exactly as the source wrote it.
struct ExpectedDigest {
  enum class Kind { Sha256, Sha1, Sha512 };
  Kind kind = Kind::Sha256;
  std::string hex;
  bool operator==(const ExpectedDigest&) const = default;
};

// A file to fetch. `name` is the source's file name: never a path before
// `safe_file_name`.
struct RemoteFile {
  std::optional<std::uint64_t> size;
  std::optional<ExpectedDigest> digest;
  std::string url;
  std::string name;
  bool operator==(const RemoteFile&) const = default;
};

struct ServerSource {
  RemoteFile download;
  std::string version;
  std::optional<std::string> build;
  std::optional<std::uint32_t> java_major;
  bool operator==(const ServerSource&) const = default;
};

// A plugin (or Steward) a new server was to get and didn't: its name as the
// user knows it, and why.
struct NotInstalled {
  std::string name;
  core::CommandError why;
  bool operator==(const NotInstalled&) const = default;
};

// What the making of servers tells beside its result: every note in words,
// in order, and each plugin left out.
struct SourceNotes {
  std::vector<std::string> lines;
  std::vector<NotInstalled> not_installed;
};

}  // namespace varu::dev::sources
