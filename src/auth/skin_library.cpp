#include "auth/skin_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "auth/skins.h"
#include "base/base64.h"
#include "base/check.h"
#include "base/unique_fd.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/data_file.h"
#include "core/util/fs.h"
#include "core/util/time.h"

namespace varu::auth::skins {

namespace {

constexpr std::string_view kTarget = "varu_auth::skins";

core::json::Read<Entry> read_entry(const core::json::Value& v) {
  Entry e;
  VARU_TRY_VOID(core::json::read_record(
      v, {.name = "Entry"},
      {core::json::required("id", e.id), core::json::required("name", e.name),
       core::json::custom(
           "variant",
           [&e](const core::json::Value& x) -> core::json::ReadStatus {
             auto i = core::json::read_variant(x, {"classic", "slim"});
             if (!i) return std::unexpected(std::move(i).error());
             e.variant = *i == 0 ? SkinVariant::Classic : SkinVariant::Slim;
             return {};
           },
           true),
       core::json::required("addedAt", e.added_at)}));
  return e;
}

core::CoreError this_skin_missing() { return core::CoreError::not_found("This skin"); }

}  // namespace

}  // namespace varu::auth::skins

template <>
struct varu::core::json::Reader<varu::auth::skins::Entry> {
  static Read<varu::auth::skins::Entry> read(const Value& v) { return varu::auth::skins::read_entry(v); }
};

namespace varu::auth::skins {

nlohmann::ordered_json skin_view_json(const SkinView& view) {
  nlohmann::ordered_json j;
  j["id"] = view.id;
  j["name"] = view.name;
  j["variant"] = skin_variant_name(view.variant);
  j["addedAt"] = view.added_at;
  j["dataUrl"] = view.data_url;
  return j;
}

namespace {

SkinView with_data_url(const Entry& entry, std::string_view png) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(png.data());
  return SkinView{entry.id, entry.name, entry.variant, entry.added_at,
                  "data:image/png;base64," + base::base64_encode(std::span<const std::uint8_t>(p, png.size()))};
}

}  // namespace

core::Result<LibraryFile> load_library(SkinLibrary& library) {
  VARU_DCHECK(library.lock().is_locked());
  const auto path = library.folder() / "library.json";
  auto read = [](std::string_view bytes) -> core::json::Read<LibraryFile> {
    auto doc = VARU_TRY(core::json::Document::parse(bytes, {.max_depth = 16}));
    LibraryFile file;
    VARU_TRY_VOID(core::json::read_record(doc.root(), {.name = "LibraryFile"},
                                          {core::json::required("version", file.version),
                                           core::json::field("skins", file.skins)}));
    return file;
  };
  auto file = VARU_TRY(core::read_data_file(path, kTarget, read, [&path](const core::json::ReadError& e) {
    core::log::warn(kTarget, "{} is damaged, starting an empty skin library: {}", path.string(), e.text());
  }));
  return file ? std::move(*file) : LibraryFile{};
}

namespace {

core::Status save_library(SkinLibrary& library, const LibraryFile& file) {
  VARU_DCHECK(library.lock().is_locked());
  std::error_code ec;
  std::filesystem::create_directories(library.folder(), ec);
  if (ec) return core::fail(core::CoreError::io(library.folder(), ec));
  nlohmann::ordered_json root;
  root["version"] = file.version;
  auto skins = nlohmann::ordered_json::array();
  for (const auto& e : file.skins)
    skins.push_back({{"id", e.id}, {"name", e.name}, {"variant", skin_variant_name(e.variant)}, {"addedAt", e.added_at}});
  root["skins"] = std::move(skins);
  auto text = VARU_TRY(core::json::write_pretty(root, "library.json"));
  return core::write_atomic(library.folder() / "library.json", text);
}

}  // namespace

core::Result<SkinView> add_file(SkinLibrary& library, std::string_view png, std::string_view name,
                                std::optional<SkinVariant> variant) {
  const auto image = VARU_TRY(check_png(png));
  const std::string id = skin_id(png);
  auto guard = library.lock().lock(core::async::Until::forever());
  auto file = VARU_TRY(load_library(library));
  for (const auto& e : file.skins)
    if (e.id == id) return with_data_url(e, png);
  std::error_code ec;
  std::filesystem::create_directories(library.folder(), ec);
  if (ec) return core::fail(core::CoreError::io(library.folder(), ec));
  Entry entry{id, clean_skin_name(name), variant.value_or(looks_slim(image) ? SkinVariant::Slim : SkinVariant::Classic),
              core::now_rfc3339()};
  VARU_TRY_VOID(core::write_atomic(skin_file_name(library.folder(), id), png));
  file.skins.push_back(entry);
  VARU_TRY_VOID(save_library(library, file));
  return with_data_url(entry, png);
}

core::Result<std::vector<SkinView>> list(SkinLibrary& library) {
  auto guard = library.lock().lock(core::async::Until::forever());
  const auto file = VARU_TRY(load_library(library));
  std::vector<SkinView> out;
  for (auto it = file.skins.rbegin(); it != file.skins.rend(); ++it) {
    const auto path = skin_file_name(library.folder(), it->id);
    auto bytes = core::read_whole_file(path);
    if (!bytes) {
      core::log::warn(kTarget, "skin {} is missing its file: {}", it->id, bytes.error().to_string());
      continue;
    }
    out.push_back(with_data_url(*it, *bytes));
  }
  return out;
}

core::Result<SkinView> update(SkinLibrary& library, const std::string& id, const std::optional<std::string>& name,
                              std::optional<SkinVariant> variant) {
  auto guard = library.lock().lock(core::async::Until::forever());
  auto file = VARU_TRY(load_library(library));
  auto it = std::find_if(file.skins.begin(), file.skins.end(), [&](const Entry& e) { return e.id == id; });
  if (it == file.skins.end()) return core::fail(this_skin_missing());
  if (name) it->name = clean_skin_name(*name);
  if (variant) it->variant = *variant;
  VARU_TRY_VOID(save_library(library, file));
  const auto path = skin_file_name(library.folder(), id);
  auto bytes = VARU_TRY(core::read_whole_file(path));
  return with_data_url(*it, bytes);
}

core::Status remove(SkinLibrary& library, const std::string& id) {
  auto guard = library.lock().lock(core::async::Until::forever());
  auto file = VARU_TRY(load_library(library));
  const auto before = file.skins.size();
  std::erase_if(file.skins, [&](const Entry& e) { return e.id == id; });
  if (file.skins.size() == before) return core::fail(this_skin_missing());
  VARU_TRY_VOID(save_library(library, file));
  const auto path = skin_file_name(library.folder(), id);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return core::fail(core::CoreError::io(path, ec));
  return {};
}

core::Result<std::string> read_skin_file(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(path, errno));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSkinBytes) return core::fail(too_large(st.st_size));
  const base::UniqueFd file = VARU_TRY(core::open_regular_file(path));
  const int fd = file.get();
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t want = std::min(sizeof buf, kMaxSkinBytes + 1 - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(core::CoreError::io_errno(path, errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxSkinBytes) return core::fail(too_large(out.size()));
  }
  return out;
}

}  // namespace varu::auth::skins
