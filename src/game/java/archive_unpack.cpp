#include "game/java/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/util/path_name.h"

namespace varu::game::java {

namespace fs = std::filesystem;

namespace {

core::Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(core::CoreError::io(dir, ec));
  return {};
}

// Writes `size` bytes pulled by `read` into a new file (mode 0666 before the umask).
template <class Read>
core::Status write_file(const fs::path& target, Read&& read) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return core::fail(core::CoreError::io_errno(target, errno));
  std::vector<char> buf(256 * 1024);
  while (true) {
    long got = read(buf.data(), buf.size());
    if (got < 0) {
      ::close(fd);
      return core::fail(core::CoreError::io_other(target, "the archive entry couldn't be read"));
    }
    if (got == 0) break;
    for (long off = 0; off < got;) {
      ssize_t w = ::write(fd, buf.data() + off, static_cast<std::size_t>(got - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return core::fail(core::CoreError::io_errno(target, e));
      }
      off += w;
    }
  }
  if (::close(fd) != 0) return core::fail(core::CoreError::io_errno(target, errno));
  return {};
}

core::Status set_mode(const fs::path& target, unsigned mode) {
  if (::chmod(target.c_str(), mode & 0777) != 0) return core::fail(core::CoreError::io_errno(target, errno));
  return {};
}

}  // namespace

bool link_stays_inside(const fs::path& link_rel, std::string_view target) {
  if (target.starts_with('/')) return false;
  long depth = 0;
  for (const auto& c : link_rel.parent_path()) depth += (c.empty() || c == ".") ? 0 : 1;
  for (const auto& c : fs::path(target)) {
    if (c.empty() || c == ".") continue;
    depth += c == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

bool resolves_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  fs::path rel = real.lexically_relative(root);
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
    if (err == ZIP_ER_OPEN || err == ZIP_ER_NOENT || err == ZIP_ER_READ) {
      return core::fail(core::CoreError::io_errno(archive, errno ? errno : EIO));
    }
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string reason = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return core::fail(core::CoreError::invalid_data(core::path_display(archive), reason));
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> owner(z, zip_discard);
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) return core::fail(core::CoreError::invalid_data(core::path_display(archive), zip_strerror(z)));
    std::string name = raw;
    auto rel = strip_top_folder(name);
    if (!rel) continue;
    fs::path target = folder / *rel;
    if (name.ends_with('/') || name.ends_with('\\')) {
      VARU_TRY_VOID(make_dirs(target));
      continue;
    }
    VARU_TRY_VOID(make_dirs(target.parent_path()));
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) return core::fail(core::CoreError::invalid_data(core::path_display(archive), zip_strerror(z)));
    auto written = write_file(target, [&](char* buf, std::size_t n) { return static_cast<long>(zip_fread(f, buf, n)); });
    zip_fclose(f);
    VARU_TRY_VOID(std::move(written));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
      VARU_TRY_VOID(set_mode(target, (attributes >> 16) & 0777));
    }
  }
  return {};
}

core::Status extract_tar_gz_archive(const fs::path& archive, const fs::path& folder) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (::access(archive.c_str(), R_OK) != 0) return core::fail(core::CoreError::io_errno(archive, errno));
  if (archive_read_open_filename(a.get(), archive.c_str(), 256 * 1024) != ARCHIVE_OK) {
    return core::fail(core::CoreError::io_other(archive, archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable archive"));
  }
  std::error_code root_ec;
  const fs::path root = fs::weakly_canonical(folder, root_ec);
  if (root_ec) return core::fail(core::CoreError::io(folder, root_ec));
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* text = archive_error_string(a.get());
      return core::fail(core::CoreError::io_other(archive, text ? text : "unreadable archive"));
    }
    const char* raw = archive_entry_pathname(entry);
    if (!raw) continue;
    std::string stored = raw;
    auto rel = strip_top_folder(stored);
    if (!rel) continue;
    fs::path target = folder / *rel;
    auto outside = [&] {
      return core::fail(core::CoreError::invalid_data(core::path_display(archive),
                                                      fmt::format("entry {} leaves the archive", stored)));
    };
    if (!resolves_inside(root, target.parent_path())) return outside();

    const char* symlink = archive_entry_symlink(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (symlink || hardlink) {
      std::string link_target = symlink ? symlink : hardlink;
      auto leaves = core::fail(core::CoreError::invalid_data(core::path_display(archive),
                                                             fmt::format("link {} leaves the archive", stored)));
      if (link_target.starts_with('/')) return leaves;
      if (symlink) {
        if (!link_stays_inside(*rel, link_target)) return leaves;
        if (!resolves_inside(root, target.parent_path() / link_target)) return leaves;
        VARU_TRY_VOID(make_dirs(target.parent_path()));
        std::error_code ec;
        fs::remove(target, ec);
        fs::create_symlink(link_target, target, ec);
        if (ec) return core::fail(core::CoreError::io(target, ec));
      } else {
        // A hard link names an entry of the same archive: copy that file.
        auto source = strip_top_folder(link_target);
        if (!source) continue;
        if (!resolves_inside(root, folder / *source) || !resolves_inside(root, target)) return outside();
        VARU_TRY_VOID(make_dirs(target.parent_path()));
        std::error_code ec;
        fs::copy_file(folder / *source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return core::fail(core::CoreError::io(target, ec));
      }
      continue;
    }

    auto type = archive_entry_filetype(entry);
    if ((type == AE_IFDIR || type == AE_IFREG) && !resolves_inside(root, target)) return outside();
    if (type == AE_IFDIR) {
      VARU_TRY_VOID(make_dirs(target));
      VARU_TRY_VOID(set_mode(target, archive_entry_perm(entry) | 0700));
    } else if (type == AE_IFREG) {
      VARU_TRY_VOID(make_dirs(target.parent_path()));
      VARU_TRY_VOID(write_file(target, [&](char* buf, std::size_t n) {
        return static_cast<long>(archive_read_data(a.get(), buf, n));
      }));
      VARU_TRY_VOID(set_mode(target, archive_entry_perm(entry)));
    }
    // Devices, fifos and sockets have no place in a runtime: skipped.
  }
  return {};
}

core::Result<std::string> sha256_file_hex(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(core::CoreError::io_errno(path, errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(256 * 1024);
  while (true) {
    ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return core::fail(core::CoreError::io_errno(path, e));
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

}  // namespace varu::game::java
