// The service API environment of the process and its base URL. The
// environment is always production (the `apiEnv` setting doesn't move it);
// `VARU_API_URL` overrides the base URL: empty means production, "off"
// turns the service off, an https URL (or plain http to a loopback host) is
// used, anything else turns the service off with a warning.
#pragma once

#include <optional>
#include <string>

#include "core/settings.h"

namespace varu::app {

// Settled once per process.
core::ApiEnv api_environment();

// The base URL for `env`, or nothing when the service API is off.
// `override_value` stands for VARU_API_URL's raw bytes (nothing: not set).
// The value is returned as trimmed, trailing "/" included; every caller
// strips it before appending paths.
std::optional<std::string> api_base_url(core::ApiEnv env, const std::optional<std::string>& override_value);
// The same with the process environment.
std::optional<std::string> api_base_url(core::ApiEnv env);

}  // namespace varu::app
