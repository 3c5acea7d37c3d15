// Where the `varu` command-line tool is, so that the bench can hand agents,
// scripts and itself a runnable command, the check that a published file of
// the tool exists, and the tool's files in the data folder: `bin/varu` (the
// executable, mode 0755) and its stamp `bin/varu.json` {"version"}.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http/client.h"

namespace varu::dev {

// The running executable when its name (without extension) is `varu`, else
// a regular file `varu` (links followed) beside it; none otherwise, or when
// the running executable's path can't be read.
std::optional<std::filesystem::path> cli_binary_path();

// `cli_binary_path`, else `bin/varu` in the data folder when it is a regular
// file; none otherwise (also when the data folder can't be determined).
std::optional<std::filesystem::path> cli_command_path();

// The same decisions for a given running executable and data folder.
std::optional<std::filesystem::path> cli_binary_path_for(const std::filesystem::path& self);
std::optional<std::filesystem::path> cli_command_path_for(const std::optional<std::filesystem::path>& self,
                                                          const std::optional<std::filesystem::path>& data_root);

// The body of a published file of the tool. A 404 is `cli_not_published`
// "This version's varu command isn't published yet." (detail: the URL);
// other failures are the `Network` error of the request.
core::Result<std::string> check_cli_published(const core::HttpClient& client, std::string_view url);

// The tool's platform tag, "linux-x86_64" on Linux x86-64: the only system
// the tool is published for. None elsewhere.
std::optional<std::string> cli_platform_tag();
// The published asset of a version: "varu-{version}-{tag}"; none without a
// platform tag.
std::optional<std::string> cli_asset_name(std::string_view version);

// Where a version's tool and its signature are published under `base` (its
// trailing "/" removed): "{base}/{version}/{asset}" and that plus ".sig".
struct CliUrls {
  std::string tool;
  std::string signature;
};
CliUrls cli_download_urls(std::string_view base, std::string_view version, std::string_view asset);

// What is installed, what an install would put in place and whether the
// launcher came with its own copy.
struct CliStatus {
  bool supported = false;                // a platform tag exists
  std::string path;                      // bin/varu, whether it exists or not
  std::optional<std::string> installed;  // the stamp's version beside a regular bin/varu
  std::string current;                   // the launcher's own version
  std::optional<std::string> bundled;    // the launcher's own copy
  bool operator==(const CliStatus&) const = default;
};

// {"supported", "path", "installed"?, "current", "bundled"?}, in this order.
nlohmann::ordered_json write_cli_status(const CliStatus& status);

// The version a stamp names: an object whose one "version" is a string (or a
// one-element array holding the string), nothing but white space after it.
// None for anything else.
std::optional<std::string> parse_cli_stamp(std::string_view text);

// The status from the files under `data_root`; never fails. `bundled` is
// what `cli_binary_path` found.
CliStatus read_cli_stamp(const std::filesystem::path& data_root, std::string_view version,
                         const std::optional<std::filesystem::path>& bundled);

// Writes the executable (a temporary sibling, mode 0755, renamed over
// bin/varu: a running tool is replaced in one step), then the stamp. Errors
// are `Io` naming bin, the temporary file or bin/varu, or the stamp's.
core::Status install_cli_files(const std::filesystem::path& data_root, std::string_view bytes,
                               std::string_view version);

// Removes the copies earlier installs left beside `path`: entries named
// "{name}.…old" with at least four characters after the name. Ignores every
// failure.
void remove_stale_cli_copies(const std::filesystem::path& path);

// Removes bin/varu, its leftover copies and the stamp; keeps bin. A missing
// file is no error; another failure to remove one is its `Io` error.
core::Status remove_cli_files(const std::filesystem::path& data_root);

}  // namespace varu::dev
