// How long the game metadata readers take on documents of the real sizes:
// a version manifest of 800 versions and an asset index of 4,000 objects.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/report.h"
#include "core/json/document.h"
#include "core/util/hash.h"
#include "game/meta/asset_index.h"
#include "game/meta/manifest.h"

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

// The same job done by simdjson: the same text read into the same flat
// `AssetObjects` our reader fills (appended, then sorted and deduplicated by
// `finish`), with the same checks (an object of objects, a 40-digit hash
// text, an unsigned size). The reference for the ratio below.
namespace {

bool simdjson_asset_index(simdjson::ondemand::parser& parser, const simdjson::padded_string& text,
                          varu::game::AssetIndex& out) {
  simdjson::ondemand::document doc;
  if (parser.iterate(text).get(doc)) return false;
  simdjson::ondemand::object root;
  if (doc.get_object().get(root)) return false;
  for (auto field : root) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    if (key == "objects") {
      simdjson::ondemand::object objects;
      if (field.value().get_object().get(objects)) return false;
      for (auto entry : objects) {
        std::string_view name;
        if (entry.unescaped_key().get(name)) return false;
        simdjson::ondemand::object fields;
        if (entry.value().get_object().get(fields)) return false;
        std::string_view hash;
        std::uint64_t size = 0;
        bool has_hash = false, has_size = false;
        for (auto f : fields) {
          std::string_view k;
          if (f.unescaped_key().get(k)) return false;
          if (k == "hash") {
            if (f.value().get_string().get(hash) || hash.size() != 40) return false;
            has_hash = true;
          } else if (k == "size") {
            if (f.value().get_uint64().get(size)) return false;
            has_size = true;
          }
        }
        if (!has_hash || !has_size) return false;
        // The key's view lives in the parser's buffer until the next field:
        // `append` copies it into the set's own storage.
        out.objects.append(name, hash, size);
      }
      out.objects.finish();
    } else if (key == "virtual") {
      if (field.value().get_bool().get(out.virtual_)) return false;
    } else if (key == "map_to_resources") {
      if (field.value().get_bool().get(out.map_to_resources)) return false;
    }
  }
  return true;
}

void BM_SimdjsonAssetIndex4000(benchmark::State& state) {
  const std::string text = asset_index_text(4000);
  const simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  // Both readers must give the same set, or the ratio compares different work.
  varu::game::AssetIndex theirs;
  const auto ours = varu::game::read_asset_index(text, "bench");
  if (!simdjson_asset_index(parser, padded, theirs) || !ours || !(*ours == theirs)) {
    state.SkipWithError("simdjson's index differs from ours");
    return;
  }
  for (auto _ : state) {
    varu::game::AssetIndex index;
    if (!simdjson_asset_index(parser, padded, index) || index.objects.size() != 4000)
      state.SkipWithError("index not read");
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonAssetIndex4000)->Unit(benchmark::kMillisecond);

// Keeps the console output and notes each benchmark's best time per
// iteration over its repetitions (--benchmark_repetitions, for a loaded
// machine), so the ratio can be printed at the end of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.iterations <= 0 || run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::pair<double, double> t{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      auto [it, fresh] = times_.try_emplace(run.run_name.function_name, t);
      if (!fresh) it->second = {std::min(it->second.first, t.first), std::min(it->second.second, t.second)};
    }
  }
  std::map<std::string, std::pair<double, double>> times_;  // real, CPU
};

}  // namespace

int main(int argc, char** argv) {
  // Short repetitions, interleaved in random order, so that the ratio's best
  // runs of both readers come from the same stretch of a shared machine's
  // load. Flags given on the command line come later and win.
  std::vector<char*> args{argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=9", "--benchmark_min_time=0.1",
                            "--benchmark_enable_random_interleaving=true"};
  for (auto& d : defaults) args.push_back(d.data());
  args.insert(args.end(), argv + 1, argv + argc);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.times_.find("BM_ReadAssetIndex4000");
  const auto theirs = reporter.times_.find("BM_SimdjsonAssetIndex4000");
  if (ours != reporter.times_.end() && theirs != reporter.times_.end() && theirs->second.first > 0 &&
      theirs->second.second > 0) {
    varu::bench::report("meta: asset index read / simdjson, wall", ours->second.first, theirs->second.first, 1.2);
    std::printf("asset index read, ours / simdjson (best runs): %.2f wall, %.2f CPU (goal <= 1.2)\n",
                ours->second.first / theirs->second.first, ours->second.second / theirs->second.second);
  }
  return 0;
}
