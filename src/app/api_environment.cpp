/*
 * Chooses the service's base URL: the override, or else the environment's built-in address, is
 * trimmed and then kept, replaced by production's or turned into nothing.
 */
#include "app/api_environment.h"

#include <cstdlib>

#include "core/endpoints.h"
#include "core/log.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"

namespace varu::app {

namespace {

constexpr std::string_view kVariable = "VARU_API_URL";

std::string builtin_base(core::ApiEnv env) {
  const auto id = env == core::ApiEnv::Staging ? core::Endpoint::ApiStaging
                  : env == core::ApiEnv::Local ? core::Endpoint::ApiLocal
                                               : core::Endpoint::ApiProduction;
  return std::string(core::endpoint_info(id).builtin);
}

// Plain http is allowed to this machine's loopback names only, as the URL
// parser writes the host.
bool is_http_loopback(std::string_view text) {
  const auto parts = core::parse_url_parts(text);
  if (!parts || parts->scheme != "http") return false;
  return parts->host == "localhost" || parts->host == "127.0.0.1" || parts->host == "[::1]";
}

}  // namespace

core::ApiEnv api_environment() {
  static const core::ApiEnv env = core::ApiEnv::Production;
  return env;
}

std::optional<std::string> api_base_url(core::ApiEnv env, const std::optional<std::string>& override_value) {
  // A value that isn't UTF-8 counts as not set.
  const bool set = override_value && core::utf8_valid(*override_value);
  // An unset Staging or Local goes on through the same checks as an override.
  if (!set && env == core::ApiEnv::Production) return builtin_base(env);
  const std::string raw = set ? *override_value : builtin_base(env);
  const std::string value(core::trim_unicode(raw));
  // A blank override gives production's address even when `env` is Local.
  if (value.empty()) return builtin_base(core::ApiEnv::Production);
  // Case matters: " off\n" is trimmed and matches, while "OFF" falls through to the warning.
  if (value == "off") return std::nullopt;
  if (core::is_https_url(value) || is_http_loopback(value)) return value;
  core::log::warn("varu_launcher_lib::api", "{}={} isn't an https URL; using the bundled data only", kVariable, value);
  return std::nullopt;
}

std::optional<std::string> api_base_url(core::ApiEnv env) {
  // `getenv` needs a terminated string; `data()` gives one because the view covers a whole
  // literal.
  const char* v = std::getenv(kVariable.data());
  return api_base_url(env, v ? std::optional<std::string>(v) : std::nullopt);
}

}  // namespace varu::app
