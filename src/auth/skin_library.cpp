/*
 * Runs each library operation as one locked cycle: take the lock, load the index, read or change
 * it, write it back and touch the PNG. Nothing is cached between calls, so the files on disk are
 * the state, and holding the lock from load to save keeps two changes from overwriting each other.
 * Writes are ordered so that a failure halfway leaves a PNG without an entry, not an entry without
 * its PNG. read_skin_file stands apart and takes no lock.
 */
#include "auth/skin_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "auth/skins.h"
#include "base/base64.h"
#include "base/check.h"
#include "base/unique_fd.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/data_file.h"
#include "core/util/fs.h"
#include "core/util/time.h"

namespace varu::auth::skins {

namespace {

constexpr std::string_view kTarget = "varu_auth::skins";

constexpr std::array<std::string_view, 2> kVariants = {"classic", "slim"};

// A library entry's keys; a skin's view (the same members) writes them too.
template <class Self>
core::json::FieldsFor<Self> entry_fields(Self& e) {
  namespace rows = core::json::rows;
  return {rows::required("id", e.id), rows::required("name", e.name),
          rows::variant("variant", e.variant, kVariants, rows::Need::Required), rows::required("addedAt", e.added_at)};
}

template <class Self>
core::json::FieldsFor<Self> library_fields(Self& file) {
  namespace rows = core::json::rows;
  // `version` must be present while `skins` may be absent: {"version":1} reads as an empty
  // library, {"skins":[]} counts as damaged.
  return {rows::required("version", file.version), rows::field("skins", file.skins)};
}

core::CoreError this_skin_missing() { return core::CoreError::not_found("This skin"); }

}  // namespace

template <core::json::Over<Entry> Self>
core::json::Description<Self> describe(Self& e) {
  return {.rules = {.name = "Entry"}, .fields = entry_fields(e)};
}

nlohmann::ordered_json skin_view_json(const SkinView& view) {
  return entry_fields(view).then(core::json::rows::field("dataUrl", view.data_url)).write();
}

namespace {

SkinView with_data_url(const Entry& entry, std::string_view png) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(png.data());
  return SkinView{entry.id, entry.name, entry.variant, entry.added_at,
                  "data:image/png;base64," + base::base64_encode(std::span<const std::uint8_t>(p, png.size()))};
}

}  // namespace

// A missing index and a damaged one both come back as an empty library of version 1, the damaged
// one with a warning in the log. Errors that read_data_file returns are passed on, so the caller
// stops before it can save over the index.
core::Result<LibraryFile> load_library(SkinLibrary& library) {
  VARU_DCHECK(library.lock().is_locked());
  const auto path = library.folder() / "library.json";
  auto read = [](std::string_view bytes) -> core::json::Read<LibraryFile> {
    auto doc = VARU_TRY(core::json::Document::parse(bytes, {.max_depth = 16}));
    LibraryFile file;
    VARU_TRY_VOID(library_fields(file).read(doc.root(), {.name = "LibraryFile"}));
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
  // The text is complete before write_atomic runs, so a failure to serialise leaves the old index
  // as it was.
  auto text = VARU_TRY(core::json::write_pretty(library_fields(file).write(), "library.json"));
  return core::write_atomic(library.folder() / "library.json", text);
}

}  // namespace

core::Result<SkinView> add_file(SkinLibrary& library, std::string_view png, std::string_view name,
                                std::optional<SkinVariant> variant) {
  const auto image = VARU_TRY(check_png(png));
  const std::string id = skin_id(png);
  auto guard = library.lock().lock(core::async::Until::forever());
  auto file = VARU_TRY(load_library(library));
  // The id is derived from the bytes, so an equal id means this skin was added before: the stored
  // entry is returned, the name and variant passed now are ignored, and nothing is written.
  for (const auto& e : file.skins)
    if (e.id == id) return with_data_url(e, png);
  std::error_code ec;
  std::filesystem::create_directories(library.folder(), ec);
  if (ec) return core::fail(core::CoreError::io(library.folder(), ec));
  // A variant given by the caller wins over the guess from the pixels.
  Entry entry{id, clean_skin_name(name), variant.value_or(looks_slim(image) ? SkinVariant::Slim : SkinVariant::Classic),
              core::now_rfc3339()};
  // PNG first, index second: if the index can't be saved, what remains is a file that no entry
  // points to, and adding the skin again writes it anew.
  VARU_TRY_VOID(core::write_atomic(skin_file_name(library.folder(), id), png));
  file.skins.push_back(entry);
  VARU_TRY_VOID(save_library(library, file));
  return with_data_url(entry, png);
}

core::Result<std::vector<SkinView>> list(SkinLibrary& library) {
  auto guard = library.lock().lock(core::async::Until::forever());
  const auto file = VARU_TRY(load_library(library));
  std::vector<SkinView> out;
  // add_file appends, so walking backwards gives the newest first.
  for (auto it = file.skins.rbegin(); it != file.skins.rend(); ++it) {
    const auto path = skin_file_name(library.folder(), it->id);
    auto bytes = core::read_whole_file(path);
    // An unreadable PNG costs its own row, not the whole list. The entry stays in the index, where
    // remove can still find it.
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
  // `it` points into file.skins and is used again after the save, so the vector must not grow or
  // shrink in between.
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
  // The reverse order of add_file: the entry goes first, so a failed delete leaves an unlisted
  // PNG.
  VARU_TRY_VOID(save_library(library, file));
  const auto path = skin_file_name(library.folder(), id);
  std::error_code ec;
  // A file that is already gone sets no error here, so a skin whose PNG was removed by hand can
  // still be deleted.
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
    // Asks for up to one byte past the cap. After 1,048,576 bytes `want` is 1: end of file then
    // means an exact fit, one more byte means too large. out.size() is at most the cap at this
    // point, so `want` can't be 0, which would look like end of file.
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
