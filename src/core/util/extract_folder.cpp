#include "core/util/extract_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "core/util/path_name.h"
#include "core/util/split.h"

namespace varu::core {

namespace fs = std::filesystem;

namespace {

// An archive's mode bits without setuid and setgid, as careful extractors
// set them: an unpacked program never runs as its archive's owner.
mode_t without_id_bits(mode_t mode) { return mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID); }

// The components of a path below the folder; nothing when one of them is
// empty-named, ".", ".." or a root (the callers' paths are already normal).
std::optional<std::vector<std::string>> components(const fs::path& rel) {
  std::vector<std::string> out;
  for (const auto& c : rel) {
    const std::string& s = c.native();
    if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos) return std::nullopt;
    out.push_back(s);
  }
  return out;
}

bool is_link_at(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> split_target(std::string_view target) {
  const auto parts = split_skip_empty(target, '/');
  return {parts.begin(), parts.end()};
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// True when `rel`, resolved from the folder through every link it meets,
// stays beneath the folder. Once a component is missing, the rest is taken
// lexically: a ".." there still counts.
bool resolves_beneath(int root, const std::vector<std::string>& rel) {
  constexpr int kMaxLinks = 40;
  std::deque<std::string> todo(rel.begin(), rel.end());
  std::vector<std::string> at;
  bool lexical = false;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(c));
    if (lexical) continue;
    const std::string path = join(at);
    struct stat st {};
    if (::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      lexical = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // A loop of links leads nowhere, so nothing outside either.
    if (++links > kMaxLinks) return true;
    std::string target(static_cast<std::size_t>(st.st_size) + 1 > 4096 ? static_cast<std::size_t>(st.st_size) + 1 : 4096,
                       '\0');
    const ssize_t n = ::readlinkat(root, path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) return false;
    at.pop_back();
    auto parts = split_target(target);
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return true;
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

Result<ExtractFolder> ExtractFolder::open(const fs::path& root, std::string archive, std::uint64_t budget) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(CoreError::io(root, ec));
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::io_errno(root, errno));
  return ExtractFolder(root, std::move(archive), base::UniqueFd(fd), budget);
}

CoreError ExtractFolder::leaves(std::string_view kind, const fs::path& rel, std::string_view name) const {
  const std::string shown = name.empty() ? rel.generic_string() : std::string(name);
  return CoreError::invalid_data(archive_, fmt::format("{} {} leaves the archive", kind, shown));
}

Result<base::UniqueFd> ExtractFolder::open_dir(const fs::path& rel, bool create, std::string_view kind,
                                               std::string_view name) const {
  auto parts = components(rel);
  if (!parts) return fail(leaves(kind, rel, name));
  base::UniqueFd cur(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (cur.get() < 0) return fail(CoreError::io_errno(root_, errno));
  fs::path done = root_;
  for (const auto& part : *parts) {
    done /= part;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(cur.get(), part.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(cur.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return fail(CoreError::io_errno(done, errno));
      next = ::openat(cur.get(), part.c_str(), kFlags);
    }
    if (next < 0) {
      const int err = errno;
      if ((err == ELOOP || err == ENOTDIR) && is_link_at(cur.get(), part.c_str())) return fail(leaves(kind, rel, name));
      return fail(CoreError::io_errno(done, err));
    }
    cur = base::UniqueFd(next);
  }
  return cur;
}

Status ExtractFolder::clear_name(int dir, const fs::path& rel) const {
  if (::unlinkat(dir, rel.filename().c_str(), 0) != 0 && errno != ENOENT)
    return fail(CoreError::io_errno(root_ / rel, errno));
  return {};
}

Status ExtractFolder::make_dirs(const fs::path& rel, std::optional<mode_t> mode, std::string_view name) {
  base::UniqueFd dir = VARU_TRY(open_dir(rel, true, "entry", name));
  if (mode && ::fchmod(dir.get(), without_id_bits(*mode | 0700)) != 0) return fail(CoreError::io_errno(root_ / rel, errno));
  return {};
}

Result<std::uint64_t> ExtractFolder::write_file(const fs::path& rel, const Read& read, std::optional<mode_t> mode,
                                                std::uint64_t limit, std::string_view name) {
  if (!rel.has_filename()) return fail(leaves("entry", rel, name));
  base::UniqueFd dir = VARU_TRY(open_dir(rel.parent_path(), true, "entry", name));
  const fs::path target = root_ / rel;
  VARU_TRY_VOID(clear_name(dir.get(), rel));
  base::UniqueFd fd(
      ::openat(dir.get(), rel.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(CoreError::io_errno(target, errno));
  const std::string shown = name.empty() ? rel.generic_string() : std::string(name);
  std::vector<char> buf(256 * 1024);
  std::uint64_t written = 0;
  for (;;) {
    const long got = read(buf.data(), buf.size());
    if (got < 0) return fail(CoreError::io_other(target, "the archive entry couldn't be read"));
    if (got == 0) break;
    const auto n = static_cast<std::uint64_t>(got);
    if (written + n > limit)
      return fail(CoreError::invalid_data(archive_, fmt::format("entry {} is larger than {} bytes", shown, limit)));
    if (n > budget_)
      return fail(CoreError::invalid_data(archive_, fmt::format("unpacks to more than {} bytes", budget_total_)));
    budget_ -= n;
    for (long off = 0; off < got;) {
      const ssize_t w = ::write(fd.get(), buf.data() + off, static_cast<std::size_t>(got - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(CoreError::io_errno(target, errno));
      }
      off += w;
    }
    written += n;
  }
  if (mode && ::fchmod(fd.get(), without_id_bits(*mode)) != 0) return fail(CoreError::io_errno(target, errno));
  if (const int err = fd.close(); err != 0) return fail(CoreError::io_errno(target, err));
  return written;
}

Status ExtractFolder::make_symlink(const fs::path& rel, std::string_view target, std::string_view name) {
  if (target.empty() || !link_stays_inside(rel, target) || !rel.has_filename()) return fail(leaves("link", rel, name));
  base::UniqueFd dir = VARU_TRY(open_dir(rel.parent_path(), true, "link", name));
  VARU_TRY_VOID(clear_name(dir.get(), rel));
  if (::symlinkat(std::string(target).c_str(), dir.get(), rel.filename().c_str()) != 0)
    return fail(CoreError::io_errno(root_ / rel, errno));
  return {};
}

Status ExtractFolder::copy_file(const fs::path& from, const fs::path& to, std::string_view name) {
  if (!from.has_filename()) return fail(leaves("link", from, name));
  base::UniqueFd dir = VARU_TRY(open_dir(from.parent_path(), false, "link", name));
  base::UniqueFd src(::openat(dir.get(), from.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (src.get() < 0) {
    const int err = errno;
    if (err == ELOOP) return fail(leaves("link", to, name));
    return fail(CoreError::io_errno(root_ / from, err));
  }
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return fail(CoreError::io_errno(root_ / from, errno));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::io_other(root_ / from, "not a regular file"));
  const int in = src.get();
  auto copied = write_file(
      to,
      [in](char* buf, std::size_t n) -> long {
        for (;;) {
          const ssize_t got = ::read(in, buf, n);
          if (got < 0 && errno == EINTR) continue;
          return static_cast<long>(got);
        }
      },
      st.st_mode & 07777, UINT64_MAX, name);
  if (!copied) return fail(std::move(copied).error());
  return {};
}

Status ExtractFolder::check_links() const {
  // Walks every folder beneath the root without following links.
  struct Pending {
    std::vector<std::string> rel;
  };
  std::vector<Pending> stack{{}};
  while (!stack.empty()) {
    Pending here = std::move(stack.back());
    stack.pop_back();
    const std::string path = here.rel.empty() ? std::string(".") : join(here.rel);
    base::UniqueFd fd(::openat(fd_.get(), path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(CoreError::io_errno(root_ / path, errno));
    DIR* d = ::fdopendir(fd.get());
    if (!d) return fail(CoreError::io_errno(root_ / path, errno));
    fd.release();  // the DIR owns it now: closedir closes it
    std::vector<std::string> links;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      auto child = here.rel;
      child.emplace_back(n);
      if (S_ISDIR(st.st_mode)) stack.push_back({std::move(child)});
      else if (S_ISLNK(st.st_mode)) links.push_back(join(child));
    }
    ::closedir(d);
    for (const auto& link : links) {
      if (!resolves_beneath(fd_.get(), split_target(link)))
        return fail(leaves("link", fs::path(link), {}));
    }
  }
  return {};
}

}  // namespace varu::core
