// Where the `varu` command-line tool is, so that the bench can hand agents,
// scripts and itself a runnable command, and the check that a published
// file of the tool exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http.h"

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

}  // namespace varu::dev
