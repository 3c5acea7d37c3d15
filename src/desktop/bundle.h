// The package format the running program was installed from. A packaged
// build records it at build time (the CMake setting VARU_BUNDLE_TYPE: deb,
// rpm, appimage, msi, nsis or none, the default); the self-update reads it
// to decide whether and how this installation can update itself.
#pragma once

#include <optional>
#include <string_view>

namespace varu::desktop {

enum class BundleType { Deb, Rpm, AppImage, Msi, Nsis, None };

// The format of this program: the build's, unless an automation run
// replaced it (`use_automation_bundle_type`).
BundleType bundle_type();

// "deb", "rpm", "appimage", "msi", "nsis", "none"; and back (nothing for
// any other text).
std::string_view bundle_type_name(BundleType type);
std::optional<BundleType> parse_bundle_type(std::string_view text);

// For a launcher driven by automation only (a test's real-window flows):
// `bundle_type()` answers `text` from now on when it names a format. Gives
// whether it did.
bool use_automation_bundle_type(std::string_view text);

}  // namespace varu::desktop
