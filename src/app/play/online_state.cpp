/*
 * Builds the service's API client: its paths below the data directory, its base address and the
 * HTTP client it is handed.
 */
#include "app/play/online_state.h"

namespace varu::app {

std::filesystem::path service_cache_dir(const std::filesystem::path& data_dir, core::ApiEnv env) {
  // Each environment but Production adds its name, so they don't share a directory.
  const std::string name =
      env == core::ApiEnv::Production ? std::string("varu-api") : "varu-api-" + std::string(core::name_of(env));
  return data_dir / "meta" / name;
}

std::shared_ptr<ServiceClient> varu_api_new(std::optional<core::HttpClient> http, const std::filesystem::path& data_dir,
                                            std::optional<std::string> base, core::ApiEnv env) {
  auto client = std::make_shared<ServiceClient>();
  client->cache_dir = service_cache_dir(data_dir, env);
  client->joined_path = data_dir / "varu-joined.json";
  // "a//" becomes "a"; an absent base stays absent.
  if (base)
    while (base->ends_with('/')) base->pop_back();
  client->base = std::move(base);
  client->http = std::move(http);
  return client;
}

}  // namespace varu::app
