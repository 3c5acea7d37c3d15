// The Steward client mod that every test client carries: the jar named in
// the dev settings, the best one of the build folder they name, or the one
// of the latest release of Steward's repository, downloaded and verified
// into the dev home's `cache/mods`; and the clients' Minecraft version as
// those settings name it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/manager/dev_net.h"
#include "dev/records/settings.h"

namespace varu::dev {

// The best Steward client jar below `folder` (the usual build folders
// searched), for exactly `minecraft` when given. Blocking.
std::optional<std::filesystem::path> find_client_jar(const std::filesystem::path& folder,
                                                     const std::optional<std::string>& minecraft);

// The version the jar setting's file name carries, else that of the folder
// setting's best jar, else `dev_client_version`. Blocking.
core::Result<std::string> client_version_from_steward(const DevSettings& settings);

// The Steward client jar for `minecraft`: the first source set decides and
// its failure is final. The jar setting must exist and carry no other
// version (`steward_client_missing`, `steward_client_version`); the folder
// setting must hold a jar for the version; the release (read through the
// cached fetch, 600 s) must have a fitting asset at an https address (or a
// loopback http one while the API address is a loopback override), else
// `steward_client_missing` with the reason as detail. A failed download
// keeps its own error. Blocking.
core::Result<std::filesystem::path> steward_client_jar(const DevNet& net, const DevSettings& settings,
                                                       const std::filesystem::path& dev_home,
                                                       std::string_view minecraft);

}  // namespace varu::dev
