// The last link of the sign-in chain (the Minecraft services login with the
// XSTS token) and the player's profile: its read, and its writing into an
// account record with texture URLs normalised.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "auth/http.h"
#include "auth/records.h"
#include "auth/secrets/mod.h"
#include "auth/xbox.h"

namespace varu::auth::minecraft {

struct LoginResponse {
  SecretText access_token;
  std::uint64_t expires_in = 86400;
};

struct RateLimited {};

using LoginResult = std::variant<LoginResponse, xbox::Refused, RateLimited, core::CoreError>;

struct Texture {
  std::string id;
  std::string state;
  std::string url;
  std::optional<std::string> variant;
  std::optional<std::string> alias;
};

struct Profile {
  std::string id;
  std::string name;
  std::vector<Texture> skins;
  std::vector<Texture> capes;
};

struct NoProfile {};
using ProfileResult = std::variant<Profile, NoProfile, core::CoreError>;

struct ApiError {
  std::optional<std::string> error, error_message, reason;
};

LoginResult login_with_xbox(const http::Context& ctx, const XboxToken& xsts);
ProfileResult read_profile(const http::Context& ctx, std::string_view access_token);
core::Result<Profile> parse_profile(std::string_view body, std::string_view context);

// Name, active skin and active cape of the profile into the record.
void profile_skin(AccountRecord& record, const Profile& profile);

// True when `state` is the word "active" in any ASCII case.
bool is_active(std::string_view state);

}  // namespace varu::auth::minecraft

namespace varu::auth::skins {

// A texture URL in plain http on the built-in texture host comes back in
// https; every other text (another host, an override of the host) unchanged.
std::string texture_url(std::string_view url);

}  // namespace varu::auth::skins
