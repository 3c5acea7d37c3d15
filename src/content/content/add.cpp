/*
 * Sorts each handed-in file into a content folder by its name and, for a ".zip", by its entry
 * names, copies it there and reports it as added or skipped. A batch handles one path at a time,
 * so a later path sees what an earlier one left on disk. The identifying variant copies under the
 * content lock, lets it go, then has a background task look up the folders that gained a file.
 * Failures on the way become skip reasons or log lines and don't end the batch.
 */
#include "content/content/add.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "content/content/identify.h"
#include "content/content/store.h"
#include "content/util/download_name.h"
#include "content/util/move_file.h"
#include "content/util/zip_archive.h"
#include "core/async/runtime.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::add";

// SkippedFile converts to both variants used here, so classify_zip and add_classify_file can
// return the result directly.
SkippedFile skip(std::string_view reason) { return SkippedFile{std::string(reason)}; }

// The folder a ".zip" goes to by its entries' names, or the reason it is
// skipped.
std::variant<ContentFolder, SkippedFile> classify_zip(const fs::path& path) {
  auto archive = open_archive(path);
  if (!archive) return skip("unreadable");
  const zip_int64_t count = zip_get_num_entries(archive->zip(), 0);
  if (count < 0) return skip("unreadable");
  bool mcmeta = false, data = false, assets = false, shaders = false, modpack = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names not flagged as UTF-8 and not valid as such are read as code page 437.
    const char* raw = zip_get_name(archive->zip(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (raw == nullptr) continue;
    std::string_view name(raw);
    while (name.starts_with('/')) name.remove_prefix(1);
    // Without a slash the whole name is its own first component, so a root file called "data"
    // counts the same as a "data/" folder.
    const std::size_t slash = name.find('/');
    const std::string_view first = name.substr(0, slash);
    if (first == "pack.mcmeta") {
      mcmeta = true;
    } else if (first == "data") {
      data = true;
    } else if (first == "assets") {
      assets = true;
    } else if (first == "shaders") {
      shaders = true;
    } else if (first == "instance.cfg" || first == "manifest.json" || first == "mmc-pack.json" ||
               first == "modrinth.index.json") {
      // Reached only through the first component: "Top/modrinth.index.json" has "Top" there and
      // falls to the branch below, which doesn't look for modpacks.
      modpack = true;
    } else if (slash != std::string_view::npos) {
      // Accepts a shaders folder one level down: "Top/shaders/final.fsh" leaves
      // "shaders/final.fsh", while "Top/shaders" leaves seven characters without the slash and
      // doesn't count.
      const std::string_view rest = name.substr(slash + 1);
      if (rest.size() >= 8 && rest.starts_with("shaders/")) shaders = true;
    }
  }
  // Weighed only after the whole listing, since entries can come in any order. A root pack.mcmeta
  // outranks shaders and modpack names; with it, data without assets means a data pack, and every
  // other mix a resource pack.
  if (mcmeta) return data && !assets ? ContentFolder::DataPacks : ContentFolder::ResourcePacks;
  if (shaders) return ContentFolder::ShaderPacks;
  return skip(modpack ? "modpack" : "not_content");
}

// True when both files can be read and hold the same bytes.
bool same_bytes(const fs::path& source, const fs::path& candidate) {
  struct stat a, b;
  // A candidate that doesn't exist fails here and so is simply not the same. Equal sizes also let
  // the loop below stop at the source's end without looking for extra bytes in the candidate.
  if (::stat(source.c_str(), &a) != 0 || ::stat(candidate.c_str(), &b) != 0 || a.st_size != b.st_size) return false;
  auto in = core::open_regular_file(source);
  if (!in) return false;
  auto other = core::open_regular_file(candidate);
  if (!other) return false;
  std::FILE* theirs = ::fdopen(other->get(), "rb");
  if (theirs != nullptr) other->release();  // the FILE owns it now: fclose closes it
  char chunk[65536];
  char mine[65536];
  bool same = theirs != nullptr;
  if (theirs != nullptr) std::setvbuf(theirs, nullptr, _IOFBF, 8192);
  while (same) {
    const ssize_t n = ::read(in->get(), chunk, sizeof chunk);
    // An interrupted read has delivered nothing, so it is repeated instead of being taken for a
    // difference.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the source with each chunk matched; a negative count is a read error
      // and counts as different.
      same = n == 0;
      break;
    }
    same = std::fread(mine, 1, static_cast<std::size_t>(n), theirs) == static_cast<std::size_t>(n) &&
           std::equal(chunk, chunk + n, mine);
  }
  if (theirs != nullptr) std::fclose(theirs);
  return same;
}

// A dangling link counts as absent, because the status asked for is that of what it points to.
bool exists_following(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

AddOutcome add_classify_file(const ContentTarget& target, const fs::path& source, std::string_view file_name) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return skip("unreadable");
  if (S_ISDIR(st.st_mode)) return skip("folder");
  // A FIFO or a device under a content name would block the reads below
  // (with the content lock held); only regular files are examined.
  if (!S_ISREG(st.st_mode)) return skip("unreadable");
  if (file_name.empty()) return skip("not_content");
  // The lowered copy serves only the comparisons: "Mod.JAR" is taken as a jar but keeps its case
  // in the folder. Four characters is the length of ".jar" and ".zip", the shortest endings
  // accepted.
  const std::string lower = base::lower_ascii(file_name);
  if (lower.size() < 4) return skip("not_content");
  ContentFolder folder = ContentFolder::Mods;
  if (lower.ends_with(".jar")) {
    // Only jars depend on the loader; a ".zip" is still classified and added for a vanilla
    // instance.
    if (target.loader == game::Loader::Vanilla) return skip("needs_loader");
  } else if (lower.size() >= 7 && lower.ends_with(".mrpack")) {
    return skip("modpack");
  } else if (lower.ends_with(".zip")) {
    auto kind = classify_zip(source);
    if (auto* skipped = std::get_if<SkippedFile>(&kind)) return *skipped;
    folder = std::get<ContentFolder>(kind);
  } else {
    return skip("not_content");
  }

  const std::string name = sanitize_download_name(file_name);
  // A result that tests true here is a refusal, not an approval.
  if (content_file_name_ok(name)) return skip("unreadable");
  const fs::path dir = content_folder_path(target, folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return skip("unreadable");
  const fs::path target_path = dir / name;
  const fs::path off_path = dir / (name + std::string(kDisabledSuffix));
  // Checked against both forms before anything is written, so handing in a mod that is turned off
  // doesn't turn it on again.
  if (same_bytes(source, target_path) || same_bytes(source, off_path)) return skip("already_there");
  // Must be asked before the rename below, after which the target would exist in every case.
  const bool replaced = exists_following(target_path) || exists_following(off_path);

  // The copy is built beside its target, so the rename stays within one folder and swaps the
  // finished file in as one step; a half-written file never stands under the real name.
  const fs::path part = dir / (name + ".part");
  ::unlink(part.c_str());  // a leftover of an earlier run; a link is removed, never followed
  core::Status copied;
  if (const int err = copy_into_new_file(source, part); err != 0) {
    copied = core::fail(core::CoreError::io_errno(part, err));
  } else if (::rename(part.c_str(), target_path.c_str()) != 0) {
    copied = core::fail(core::CoreError::io_errno(target_path, errno));
  }
  // The rename is the last step that can fail here, so on this path the files of that name, on or
  // off, are still as they were.
  if (!copied) {
    ::unlink(part.c_str());
    core::log::warn(kLogTarget, "{} not copied: {}", file_name, copied.error().to_string());
    return skip("unreadable");
  }
  ::unlink(off_path.c_str());
  core::log::info(kLogTarget, "added {} to {}", name, content_folder_name(folder));
  return AddedFile{name, replaced, folder};
}

AddResult add_content_files(const ContentTarget& target, const std::vector<std::string>& paths) {
  AddResult result;
  for (const std::string& text : paths) {
    const fs::path path(text);
    const fs::path last = path.filename();
    // A path such as "picked/" has no last component and gets an empty name. It is still reported
    // as "folder" when it is one, because the status is checked before the name.
    const std::string name = last.empty() || last == "." || last == ".." ? std::string()
                                                                          : core::utf8_lossy(last.native());
    AddOutcome outcome = add_classify_file(target, path, name);
    if (auto* added = std::get_if<AddedFile>(&outcome)) {
      result.added.push_back(std::move(*added));
    } else {
      const std::string& reason = std::get<SkippedFile>(outcome).reason;
      core::log::info(kLogTarget, "not added: {} ({})", name, reason);
      result.skipped.emplace_back(name, reason);
    }
  }
  return result;
}

namespace {

// The identification after an add logs under the command's own target.
constexpr std::string_view kIdentifyTarget = core::log::kContentTarget;

// Links the added files' folders to Modrinth, waiting at most `limit`.
void identify_added(const ContentTarget& target, std::shared_ptr<ModrinthClient> client,
                    const std::vector<AddedFile>& added, core::async::Clock::duration limit) {
  std::vector<ContentFolder> folders;
  for (const AddedFile& f : added) folders.push_back(f.folder);
  // Sorting brings equal folders together, which std::unique needs: mods, resourcepacks, mods
  // becomes mods, resourcepacks, and each folder is passed on once.
  std::ranges::sort(folders);
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

  auto& runtime = core::async::Runtime::current_or_global();
  const core::async::Deadline deadline = core::async::deadline_after(limit);
  const core::async::CancelToken stop = runtime.shutdown_token().child();
  // Everything is captured by value or moved in, because after a timeout the task can outlive this
  // call and the caller's target. The shared pointer keeps the client alive for it.
  auto run = runtime.spawn_blocking([target, client = std::move(client), folders, stop]() -> core::Status {
    return content_identify(target, *client, folders, stop);
  });
  auto joined = run.join(core::async::Until(deadline));
  // Two layers of failure: the outer one says the wait gave no result, by timeout or because the
  // task was abandoned; the inner one is the lookup's own error.
  if (!joined && joined.error() == core::async::WaitError::TimedOut) {
    // Only asks the task to stop; nothing waits for it to do so. The token is a child, so
    // cancelling it leaves the runtime's shutdown token alone.
    stop.cancel();
    core::log::info(kIdentifyTarget, "added files not identified in time");
  } else if (!joined) {
    core::log::info(kIdentifyTarget, "added files not identified: {}", run.abandon_reason());
  } else if (!*joined) {
    core::log::info(kIdentifyTarget, "added files not identified: {}", joined->error().to_string());
  }
}

}  // namespace

AddResult add_and_identify(const ContentTarget& target, std::shared_ptr<ModrinthClient> client,
                           const std::vector<std::string>& paths, core::async::Clock::duration identify_limit) {
  // The lock is released before the added files are identified, which takes it again.
  AddResult result = [&] {
    const ContentLockGuard held = content_index_lock(content_index_path(target.meta_dir));
    return add_content_files(target, paths);
  }();
  // With nothing added the client is never used and no task is started.
  if (!result.added.empty()) identify_added(target, std::move(client), result.added, identify_limit);
  return result;
}

nlohmann::ordered_json add_result_json(const AddResult& result) {
  using nlohmann::ordered_json;
  ordered_json out = ordered_json::object();
  out["added"] = core::json::json_array_of(result.added, [](const AddedFile& f) {
    // A braced list of pairs that each begin with a string becomes a JSON object, and the ordered
    // type keeps the keys in the order written.
    return ordered_json{{"file", f.name}, {"kind", content_folder_json_name(f.folder)}, {"replaced", f.replaced}};
  });
  out["skipped"] = core::json::json_array_of(result.skipped, [](const std::pair<std::string, std::string>& s) {
    return ordered_json{{"name", s.first}, {"reason", s.second}};
  });
  return out;
}

}  // namespace varu::content
