#include "app/api_environment.h"

#include <cstdlib>

#include "core/endpoints.h"

namespace varu::app {

core::ApiEnv api_environment() {
  static const core::ApiEnv env = core::ApiEnv::Production;
  return env;
}

std::optional<std::string> api_base_url(core::ApiEnv env, const std::optional<std::string>& override_value) {
  std::string base;
  if (override_value) {
    if (*override_value == "off") return std::nullopt;
    base = *override_value;
  } else {
    const auto id = env == core::ApiEnv::Staging ? core::Endpoint::ApiStaging
                    : env == core::ApiEnv::Local ? core::Endpoint::ApiLocal
                                                 : core::Endpoint::ApiProduction;
    base = std::string(core::endpoint_info(id).builtin);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::string> api_base_url(core::ApiEnv env) {
  const char* v = std::getenv("VARU_API_URL");
  return api_base_url(env, v ? std::optional<std::string>(v) : std::nullopt);
}

}  // namespace varu::app
