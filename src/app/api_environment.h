// The service API environment of the process and its base URL. The
// environment is always production (the `apiEnv` setting doesn't move it);
// `VARU_API_URL` overrides the base URL, and "off" turns the service off.
#pragma once

#include <optional>
#include <string>

#include "core/settings.h"

namespace varu::app {

// Settled once per process.
core::ApiEnv api_environment();

// The base URL for `env` without trailing "/", or nothing when the service
// API is off. `override_value` stands for VARU_API_URL.
std::optional<std::string> api_base_url(core::ApiEnv env, const std::optional<std::string>& override_value);
// The same with the process environment.
std::optional<std::string> api_base_url(core::ApiEnv env);

}  // namespace varu::app
