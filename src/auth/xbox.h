// Two links in the middle of the sign-in chain: the Xbox Live user token
// (bought with the Microsoft access token) and the XSTS token for a relying
// party (bought with the user token), with the table of XSTS refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "auth/http.h"
#include "auth/secrets/mod.h"

namespace varu::auth::xbox {

struct XboxUser {
  std::optional<std::string> uhs, xid, gtg;
};

struct XboxResponse {
  std::optional<std::string> issue_instant;
  std::string not_after;
  SecretText token;
  std::vector<XboxUser> xui;
};

// The service refused the token the step presented.
struct Refused {
  TokenKind kind;
};

using StepResult = std::variant<XboxResponse, Refused, core::CoreError>;

inline constexpr std::string_view kSiteName = "user.auth.xboxlive.com";
inline constexpr std::string_view kUserRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view kMinecraftRelyingParty = "rp://api.minecraftservices.com/";
inline constexpr std::string_view kXboxRelyingParty = "http://xboxlive.com";

StepResult user_token(const http::Context& ctx, std::string_view ms_access_token);
StepResult xsts(const http::Context& ctx, std::string_view user_token, std::string_view relying_party);

std::optional<XboxToken> token_from_answer(XboxResponse answer, std::int64_t now);
core::CoreError xsts_error(std::uint64_t xerr);
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

}  // namespace varu::auth::xbox
