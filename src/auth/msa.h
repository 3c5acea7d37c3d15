// The launcher's side of the Microsoft identity platform: the client id
// setting and its check, the token and error answers, the form requests to
// the token and device-code endpoints with the retry rule for outages, and
// the one table that maps Microsoft's errors to the launcher's codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/http.h"
#include "auth/secret_text.h"
#include "core/json/document.h"

namespace varu::auth::msa {

enum class GrantKind { AuthorizationCode, DeviceCode, RefreshToken };

struct TokenResponse {
  SecretText access_token;
  std::optional<SecretText> refresh_token;
  std::uint64_t expires_in = 3600;
};

struct MsError {
  std::string error;
  std::optional<std::string> error_description;
  std::vector<std::uint64_t> error_codes;
  std::optional<std::string> trace_id;
  std::optional<std::string> correlation_id;
};

enum class MsErrorKind { Pending, SlowDown, Declined, Expired, InvalidGrant, NeedsInteraction, Misconfigured,
                         Unavailable, Other };

struct DeviceCode {
  SecretText device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 5;
  std::optional<std::string> message;
};

// Ordered form pairs; values may be secrets.
using Form = std::vector<std::pair<std::string, SecretText>>;

inline constexpr std::string_view kScope = "XboxLive.signin offline_access";

// VARU_MSA_CLIENT_ID (trimmed; empty turns sign-in off), else the built-in id.
std::optional<std::string> configured_client_id();
core::Result<std::string> check_client_id(const http::Endpoints& endpoints);

core::Result<TokenResponse> read_token_response(std::string_view body, std::string_view context);
core::Result<DeviceCode> read_device_code(std::string_view body, std::string_view context);
std::optional<MsError> read_ms_error(std::string_view body);

MsErrorKind classify(const MsError& e);
core::CoreError error_from_ms(const MsError& e, GrantKind grant);
std::string ms_error_detail(const MsError& e);
core::CoreError error_from_answer(const http::HttpReply& reply, GrantKind grant);

core::HttpRequest form_post(std::string url, const Form& form);
// Sends the form; answers Microsoft outages with the endpoints' retry delays.
core::Result<http::HttpReply> send_with_retry(const http::Context& ctx, const std::string& url, const Form& form);
core::Result<TokenResponse> request_token(const http::Context& ctx, GrantKind grant, const Form& form);

}  // namespace varu::auth::msa
