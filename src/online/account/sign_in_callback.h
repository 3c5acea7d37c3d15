// The link the browser sign-in comes back with: varu://auth/callback with
// `code` and `state`, or `error` and `error_description`. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varu::online {

struct SignInCallback {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  bool operator==(const SignInCallback&) const = default;
};

// None unless the trimmed text (at most 2048 bytes) is a URL with the scheme
// "varu", the host "auth" (any case) and the path "/callback" (trailing "/"
// ignored). Of each of the four keys the first value counts, form-decoded,
// invalid UTF-8 replaced; other keys, port, user and fragment are ignored.
std::optional<SignInCallback> parse_sign_in_callback(std::string_view text);

}  // namespace varu::online
