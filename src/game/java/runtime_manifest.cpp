#include "game/java/runtime_manifest.h"

#include "core/json/record.h"

namespace varu::game::java {

namespace json = core::json;

namespace {

json::ReadStatus read_optional_download(const json::Value& v, std::optional<FileDownload>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto d = read_file_download(v);
  if (!d) return std::unexpected(std::move(d).error());
  out = std::move(*d);
  return {};
}

json::Read<ManifestFile> read_manifest_file(const json::Value& v) {
  ManifestFile f;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "ManifestFile", .positional = false},
      {
          json::field("type", f.type),
          json::field("executable", f.executable),
          json::custom("downloads",
                       [&](const json::Value& d) {
                         FileDownloads downloads;
                         auto r = json::read_record(
                             d, {.name = "FileDownloads", .positional = false},
                             {json::custom("raw", [&](const json::Value& x) { return read_optional_download(x, downloads.raw); }),
                              json::custom("lzma", [&](const json::Value& x) { return read_optional_download(x, downloads.lzma); })});
                         if (!r) return r;
                         f.downloads = std::move(downloads);
                         return json::ReadStatus{};
                       }),
          json::field("target", f.target),
      }));
  return f;
}

}  // namespace

core::Result<RuntimeManifest> read_runtime_manifest(std::string_view bytes, std::string_view url) {
  return json::read_document(bytes, url, [](const json::Value& root) -> json::Read<RuntimeManifest> {
    RuntimeManifest m;
    VARU_TRY_VOID(json::read_record(
        root, {.name = "RuntimeManifest", .positional = false},
        {json::custom("files", [&](const json::Value& files) -> json::ReadStatus {
          auto members = files.object();
          if (!members) return std::unexpected(std::move(members).error());
          for (const auto& mem : *members) {
            auto f = read_manifest_file(mem.value());
            if (!f) return std::unexpected(std::move(f.error().in_member(mem.key)));
            m.files.insert_or_assign(std::string(mem.key), std::move(*f));
          }
          return {};
        })}));
    return m;
  });
}

}  // namespace varu::game::java
