// How long the game metadata readers take on documents of the real sizes:
// a version manifest of 800 versions and an asset index of 4,000 objects.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/util/hash.h"
#include "game/meta/asset_index.h"
#include "game/meta/manifest.h"
#include "core/json/document.h"

namespace {

std::string manifest_text(int versions) {
  std::string out = R"({"latest":{"release":"1.21.4","snapshot":"25w02a"},"versions":[)";
  for (int i = 0; i < versions; ++i) {
    if (i) out += ',';
    std::string sha = varu::core::sha1_hex(std::to_string(i));
    out += fmt::format(
        R"({{"id":"1.{0}.{1}","type":"{2}","url":"https://meta.test/v1/packages/{3}/1.{0}.{1}.json",)"
        R"("time":"2024-06-13T08:24:03+00:00","releaseTime":"2024-06-13T08:24:03+00:00","sha1":"{3}","complianceLevel":1}})",
        i / 10, i % 10, i % 3 ? "release" : "snapshot", sha);
  }
  return out + "]}";
}

std::string asset_index_text(int objects) {
  std::string out = R"({"objects":{)";
  for (int i = 0; i < objects; ++i) {
    if (i) out += ',';
    out += fmt::format(R"("minecraft/sounds/block/thing{}/step{}.ogg":{{"hash":"{}","size":{}}})", i / 8, i % 8,
                       varu::core::sha1_hex(std::to_string(i)), 1000 + i * 37);
  }
  return out + "}}";
}

void BM_ReadVersionManifest800(benchmark::State& state) {
  const std::string text = manifest_text(800);
  for (auto _ : state) {
    auto manifest = varu::game::read_version_manifest(text, "bench");
    if (!manifest || manifest->versions.size() != 800) state.SkipWithError("manifest not read");
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadVersionManifest800)->Unit(benchmark::kMillisecond);

void BM_ReadAssetIndex4000(benchmark::State& state) {
  const std::string text = asset_index_text(4000);
  for (auto _ : state) {
    auto index = varu::game::read_asset_index(text, "bench");
    if (!index || index->objects.size() != 4000) state.SkipWithError("index not read");
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAssetIndex4000)->Unit(benchmark::kMillisecond);

void BM_AssetDownloads4000(benchmark::State& state) {
  auto index = *varu::game::read_asset_index(asset_index_text(4000), "bench");
  for (auto _ : state) {
    auto items = varu::game::asset_downloads(index, "https://assets.test", "/data/store/assets/objects", {});
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_AssetDownloads4000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_ParseOnly4000(benchmark::State& state) {
  const std::string text = asset_index_text(4000);
  for (auto _ : state) {
    auto doc = varu::core::json::Document::parse(text);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ParseOnly4000)->Unit(benchmark::kMillisecond);
}  // namespace
