#include "game/java/runtime_sources.h"

#include <filesystem>

#include "base/ascii.h"
#include "core/endpoints.h"
#include "core/http/cache.h"
#include "core/security/text_rules.h"
#include "core/util/hash.h"
#include "core/util/url_join.h"

namespace varu::game::java {

JavaSourceUrls JavaSourceUrls::defaults() {
  const auto endpoints = core::Endpoints::from_env();
  JavaSourceUrls urls;
  urls.mojang_meta = endpoints.base(core::Endpoint::MojangMeta);
  urls.adoptium_api = endpoints.base(core::Endpoint::Adoptium);
  return urls;
}

core::Result<RuntimeIndex> fetch_runtime_index(const core::Http& http, const JavaSourceUrls& urls) {
  std::string url = core::url_join(urls.mojang_meta, kRuntimeIndexPath);
  return core::get_cached<RuntimeIndex>(http, url, core::Freshness::max_age(86400),
                                          [](std::string_view u, std::string_view body) { return read_runtime_index(body, u); });
}

core::Result<RuntimeManifest> load_runtime_manifest(const core::Http& http, const ManifestRef& ref) {
  std::string body = VARU_TRY(core::get_cached<std::string>(http, ref.url, core::Freshness::forever(), core::decode_raw));
  std::string actual = core::sha1_hex(body);
  if (actual.size() != ref.sha1.size() || actual != base::lower_ascii(ref.sha1)) {
    std::error_code ignored;
    std::filesystem::remove(core::http_cache_path(http, ref.url), ignored);
    return core::fail(core::CoreError::hash_mismatch(ref.url, ref.sha1, actual));
  }
  return read_runtime_manifest(body, ref.url);
}

core::Result<std::vector<Asset>> query_adoptium(const core::Http& http, const JavaSourceUrls& urls, std::uint32_t major,
                                                std::string_view os) {
  std::string url = adoptium_query_url(urls.adoptium_api, major, kAdoptiumArch, os);
  return core::get_cached<std::vector<Asset>>(http, url, core::Freshness::max_age(86400),
                                                 [](std::string_view u, std::string_view body) { return read_adoptium_assets(body, u); });
}

}  // namespace varu::game::java
