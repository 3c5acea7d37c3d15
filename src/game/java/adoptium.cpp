/*
 * Reads the asset list that the Adoptium API answers and turns a chosen asset into everything an
 * install needs: download URL, sizes, paths, checksum and marker. The reader fills plain records
 * from JSON and stops at the first element that fails. plan_adoptium_asset then derives names from
 * the Java major and the checksum, without touching the disk for the archive itself. The remaining
 * functions build the query and the error for a major that can't be had.
 */
#include "game/java/adoptium.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/json/record.h"
#include "core/security/text_rules.h"
#include "core/util/time.h"

namespace varu::game::java {

namespace json = core::json;

namespace {

json::Read<Asset> read_asset(const json::Value& v) {
  Asset a;
  auto& p = a.binary.package;
  // The nested readers write straight into `a` through references, `p` being its innermost record,
  // so `a` has to outlive the whole call.
  VARU_TRY_VOID(json::read_record(
      v, {.name = "Asset", .positional = false},
      {
          json::custom(
              "binary",
              [&](const json::Value& b) {
                return json::read_record(
                    b, {.name = "Binary", .positional = false},
                    {json::custom(
                        "package",
                        [&](const json::Value& pv) {
                          return json::read_record(pv, {.name = "Package", .positional = false},
                                                   {json::required("name", p.name), json::required("link", p.link),
                                                    json::required("size", p.size),
                                                    json::required("checksum", p.checksum)});
                        },
                        true)});
              },
              true),
          json::required("release_name", a.release_name),
      }));
  return a;
}

}  // namespace

core::Result<std::vector<Asset>> read_adoptium_assets(std::string_view bytes, std::string_view url) {
  return json::read_document(bytes, url, [](const json::Value& root) -> json::Read<std::vector<Asset>> {
    auto elements = root.array();
    if (!elements) return std::unexpected(std::move(elements).error());
    std::vector<Asset> out;
    for (const auto& el : *elements) {
      auto a = read_asset(el);
      // `out` holds one entry for each element read so far, so its size is the index of the
      // failing one: if the third asset is bad, the error names element 2.
      if (!a) return std::unexpected(std::move(a.error().in_element(out.size())));
      out.push_back(std::move(*a));
    }
    return out;
  });
}

std::optional<std::string> adoptium_os(std::string_view os) {
  if (os == "linux") return "linux";
  if (os == "osx") return "mac";
  if (os == "windows") return "windows";
  return std::nullopt;
}

std::string adoptium_query_url(std::string_view base, std::uint32_t major, std::string_view arch,
                               std::string_view os) {
  // The values go into the query as they stand, with no escaping, so callers pass text that is
  // already fit for a URL.
  return fmt::format("{}/assets/latest/{}/hotspot?architecture={}&image_type=jre&os={}&vendor=eclipse", base, major,
                     arch, os);
}

std::string_view archive_kind(std::string_view name) { return name.ends_with(".zip") ? "zip" : "tar.gz"; }

core::CoreError java_unavailable(std::uint32_t major) {
  return core::CoreError::area("java_unavailable", fmt::format("No Java {} is available for this computer.", major),
                               {{"major", static_cast<std::int64_t>(major)}});
}

AdoptiumPlan plan_adoptium_asset(const core::Paths& paths, const Asset& asset, std::uint32_t major) {
  const auto& pkg = asset.binary.package;
  AdoptiumPlan plan;
  plan.runtime_name = adoptium_runtime_name(major, kAdoptiumArch);
  std::string tag = runtime_tag(pkg.checksum);
  plan.url = pkg.link;
  plan.size = pkg.size;
  plan.folder = runtime_dir_for(paths, plan.runtime_name, tag);
  plan.staging = staging_dir_for(paths, plan.runtime_name, tag);
  // Of the package's own file name only the ending counts. The archive is named after the staging
  // folder, as in ".staging-adoptium-21-x64@<tag>.tar.gz", and the installer picks its unpacker by
  // that ending.
  plan.archive = paths.java_root() / fmt::format("{}.{}", plan.staging.filename().string(), archive_kind(pkg.name));
  // Lowercase because the installer compares it byte for byte with the computed digest; the marker
  // below keeps the checksum as it was sent.
  plan.checksum = base::lower_ascii(pkg.checksum);
  plan.marker = RuntimeMarker{.component = plan.runtime_name,
                              .platform = std::string(kAdoptiumArch),
                              .version_name = asset.release_name,
                              .manifest_sha1 = "",
                              .installed_at = core::now_rfc3339(),
                              .vendor = "eclipse",
                              .release_name = asset.release_name,
                              .checksum = pkg.checksum,
                              .major = major,
                              .arch = std::string(kAdoptiumArch)};
  return plan;
}

}  // namespace varu::game::java
