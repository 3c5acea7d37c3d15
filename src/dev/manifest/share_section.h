// A manifest's `share`: its reader, its checks, and the name of the
// variable that holds the relay token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/manifest/manifest_types.h"
#include "dev/manifest/manifest_values.h"

namespace varu::dev {

inline constexpr std::string_view kRelayTokenVar = "VARU_RELAY_TOKEN";

ValueRead<std::optional<ShareSpec>> read_share_section(const YamlValue& v);

// The first rule the section breaks, as `dev_manifest_invalid`.
core::Result<void> validate_share(const ShareSpec& share);

// The trimmed `token_env`, or "VARU_RELAY_TOKEN" when it is absent or blank.
std::string share_token_env_name(const ShareSpec& share);

// True for a relay certificate fingerprint: trimmed, with its ":" removed,
// exactly 64 hexadecimal digits.
bool valid_share_fingerprint(std::string_view fingerprint);

}  // namespace varu::dev
