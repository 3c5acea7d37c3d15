/*
 * Finds an embedded file by its exact path and answers with its inflated body, kept in a cache
 * that copies of the provider share.
 */
#include "app/startup/web_assets.h"

#include <zlib.h>

#include <map>
#include <memory>

#include "base/guarded.h"

namespace varu::app {

std::optional<std::string> inflate_web_file(const WebFile& file) {
  std::string out(file.size, '\0');
  uLongf len = static_cast<uLongf>(file.size);
  if (file.size == 0) return out;
  // uncompress sets len to the bytes it wrote, so a stream that ends short of the recorded size is
  // refused too.
  if (::uncompress(reinterpret_cast<Bytef*>(out.data()), &len, file.compressed.data(),
                   static_cast<uLong>(file.compressed.size())) != Z_OK ||
      len != file.size)
    return std::nullopt;
  return out;
}

desktop::AssetProvider web_asset_provider(std::span<const WebFile> files) {
  using Cache = base::Guarded<std::map<std::string, desktop::Asset, std::less<>>>;
  auto cache = std::make_shared<Cache>();
  return [files, cache](std::string_view path) -> std::optional<desktop::Asset> {
    // Held until the return, so two requests for one path can't both inflate it.
    auto inflated = cache->lock();
    if (auto it = inflated->find(path); it != inflated->end()) return it->second;
    for (const auto& f : files) {
      if (f.path != path) continue;
      auto body = inflate_web_file(f);
      if (!body) return std::nullopt;
      desktop::Asset asset{std::string(f.mime), std::move(*body)};
      inflated->emplace(std::string(path), asset);
      return asset;
    }
    return std::nullopt;
  };
}

std::span<const WebFile> embedded_web_files() {
  // An undefined weak function has a null address; calling it would crash.
  if (&web_bundle == nullptr) return {};
  return web_bundle();
}

}  // namespace varu::app
