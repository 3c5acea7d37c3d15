/*
 * Unpacks a zip or a gzipped tar into a folder, dropping the archive's top folder. Both extractors
 * walk the entries in archive order, map each name through strip_top_folder, skip those that give
 * none, and hand the rest to a core::ExtractFolder, which does the writing under one total budget.
 * The first error ends the unpack and leaves what was written so far, so callers should unpack
 * into a folder they can throw away.
 */
#include "game/java/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>

#include "core/util/extract_folder.h"
#include "core/util/path_name.h"
#include "game/archive_checks.h"

namespace varu::game::java {

namespace fs = std::filesystem;

namespace {

// A runtime unpacks to a few hundred MiB; more than this is no runtime.
constexpr std::uint64_t kRuntimeUnpackBudget = 2ull << 30;

}  // namespace

bool resolves_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and tidies the rest as text, so a file not
  // made yet can be tested too. An error counts as outside.
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  fs::path rel = real.lexically_relative(root);
  // With root /r, /r/a gives "a" and passes, /x gives "../x" and fails, and /r itself gives "."
  // and passes. Empty means that no relative path exists.
  return !rel.empty() && *rel.begin() != "..";
}

std::optional<fs::path> strip_top_folder(std::string_view entry_path) {
  fs::path out;
  std::size_t index = 0;
  bool appended = false;
  fs::path p(entry_path);
  for (const auto& c : p) {
    if (c == "/" || c == "..") return std::nullopt;
    if (c.empty()) continue;  // a trailing separator
    if (c == ".") {
      if (index == 0) ++index;  // a leading "." counts as the top folder
      continue;
    }
    // Only the first component is dropped: "top/bin/java" gives "bin/java", and "top" alone leaves
    // nothing appended, hence none.
    if (index++ == 0) continue;
    out /= c;
    appended = true;
  }
  if (!appended) return std::nullopt;
  return out;
}

core::Status extract_zip_archive(const fs::path& archive, const fs::path& folder) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    // Trouble reaching the file is an I/O error with its errno, or EIO if none was set; other
    // codes mean that the content is no usable zip.
    if (err == ZIP_ER_OPEN || err == ZIP_ER_NOENT || err == ZIP_ER_READ) {
      return core::fail(core::CoreError::io_errno(archive, errno ? errno : EIO));
    }
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string reason = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return core::fail(core::CoreError::invalid_data(core::path_display(archive), reason));
  }
  // zip_discard closes the archive without writing changes, on every return path below.
  std::unique_ptr<zip_t, decltype(&zip_discard)> owner(z, zip_discard);
  auto out = VARU_TRY(core::ExtractFolder::open(folder, core::path_display(archive), kRuntimeUnpackBudget));
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z, index, ZIP_FL_ENC_GUESS);
    if (!raw) return core::fail(core::CoreError::invalid_data(core::path_display(archive), zip_strerror(z)));
    std::string name = raw;
    auto rel = strip_top_folder(name);
    if (!rel) continue;
    // A zip marks a folder by a trailing separator; a backslash is accepted as well.
    if (name.ends_with('/') || name.ends_with('\\')) {
      VARU_TRY_VOID(out.make_dirs(*rel, std::nullopt, name));
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    std::optional<mode_t> mode;
    // Zips made on Unix keep the file mode in the upper 16 bits. The mask leaves the permissions
    // only: 0100755 becomes 0755, without file type, setuid, setgid or sticky bits. Otherwise no
    // mode is passed on.
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
        (attributes >> 16) != 0) {
      mode = (attributes >> 16) & 0777;
    }
    VARU_TRY_VOID(unpack_zip_entry(z, index, out, *rel, mode, name));
  }
  return {};
}

core::Status extract_tar_gz_archive(const fs::path& archive, const fs::path& folder) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // Checked first so that a missing or unreadable file is reported with its errno.
  if (::access(archive.c_str(), R_OK) != 0) return core::fail(core::CoreError::io_errno(archive, errno));
  if (archive_read_open_filename(a.get(), archive.c_str(), 256 * 1024) != ARCHIVE_OK) {
    return core::fail(core::CoreError::io_other(archive, archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable archive"));
  }
  const std::string shown = core::path_display(archive);
  auto out = VARU_TRY(core::ExtractFolder::open(folder, shown, kRuntimeUnpackBudget));
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still yields a usable entry; other codes end the unpack.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* text = archive_error_string(a.get());
      return core::fail(core::CoreError::io_other(archive, text ? text : "unreadable archive"));
    }
    const char* raw = archive_entry_pathname(entry);
    if (!raw) continue;
    std::string stored = raw;
    auto rel = strip_top_folder(stored);
    if (!rel) continue;

    const char* symlink = archive_entry_symlink(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (symlink || hardlink) {
      std::string link_target = symlink ? symlink : hardlink;
      if (link_target.starts_with('/'))
        return core::fail(core::CoreError::invalid_data(shown, fmt::format("link {} leaves the archive", stored)));
      // A symlink target is relative to the link, so it is passed on as stored. A hard link target
      // is a path from the archive's root and needs its top folder dropped like an entry name.
      if (symlink) {
        VARU_TRY_VOID(out.make_symlink(*rel, link_target, stored));
      } else {
        // A hard link names an entry of the same archive: copy that file.
        auto source = strip_top_folder(link_target);
        // The target was itself skipped by the same rule, so there is no file to copy.
        if (!source) continue;
        VARU_TRY_VOID(out.copy_file(*source, *rel, stored));
      }
      continue;
    }

    auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      VARU_TRY_VOID(out.make_dirs(*rel, archive_entry_perm(entry), stored));
    } else if (type == AE_IFREG) {
      // UINT64_MAX sets no limit for a single entry, since the size of the whole unpack is bounded
      // by the budget given to open(). archive_read_data gives a negative count on failure, which
      // the cast to long preserves.
      auto written = out.write_file(
          *rel, [&](char* buf, std::size_t n) { return static_cast<long>(archive_read_data(a.get(), buf, n)); },
          archive_entry_perm(entry), UINT64_MAX, stored);
      if (!written) return core::fail(std::move(written).error());
    }
    // Devices, fifos and sockets have no place in a runtime: skipped.
  }
  // Links made in any order can still combine into a way out: each one is
  // resolved once more now that every entry is in place.
  return out.check_links();
}

}  // namespace varu::game::java
