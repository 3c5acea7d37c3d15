/*
 * Opens a project's folder by walking its path one name at a time from "/", and keeps the
 * descriptor it ends on as the base for what follows. Reading opens files relative to that
 * descriptor, writing hands it to a staged file as the bound of where the bytes may land, and the
 * trust check reopens it through /proc. The stored path is joined to names for messages and for
 * the staged file's own paths. Failures come back as errors with a code and params, or as Io
 * errors that name the path.
 */
#include "dev/records/project_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "base/atomic_write.h"
#include "core/async/blocking.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "core/util/staged_file.h"
#include "dev/records/folder_trust.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// How many links the opening of a project's folder follows at most, as the
// kernel's own bound.
constexpr int kMaxLinks = 40;

// An unknown uid makes getpwuid_r return 0 with `found` null, so both are tested and the digits
// stand in for the name. `pw_name` points into `buffer`, so it has to become a string before the
// function returns.
std::string user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

core::CoreError folder_missing(const fs::path& folder, std::optional<std::string> detail = std::nullopt) {
  return core::CoreError::area("dev_folder_missing", fmt::format("{} isn't a folder.", folder.string()), {},
                               std::move(detail));
}

// The names of `path` to walk, last first, so the next is at the back.
void push_names(std::vector<std::string>& todo, const fs::path& path) {
  // The root is dropped, so "/a/b" pushes "b" then "a", and `pop_back` gives "a" first. When a
  // link is met mid-walk its names land on top of those still waiting and are walked before them.
  std::vector<std::string> names;
  for (const fs::path& part : path.relative_path()) names.push_back(part.native());
  todo.insert(todo.end(), names.rbegin(), names.rend());
}

}  // namespace

// `leadsTo` goes only into the params; the message itself names just the file and its owner.
core::CoreError project_file_of_another_user(const fs::path& file, unsigned owner,
                                             const std::optional<fs::path>& leads_to) {
  const std::string shown = file.string();
  const std::string name = user_name(static_cast<uid_t>(owner));
  core::Params params{{"file", shown}, {"owner", name}};
  if (leads_to) params.push_back({"leadsTo", leads_to->string()});
  return core::CoreError::area(
      "dev_project_file_of_another_user",
      fmt::format("{} leads to a file or link of {}, so the launcher left it as it is: put a file of your own there, "
                  "or have {} change it.",
                  shown, name, name),
      std::move(params));
}

core::Result<ProjectFolder> ProjectFolder::open(const fs::path& folder) {
  core::async::assert_blocking_allowed();
  std::error_code ec;
  // Only puts the current folder in front of a relative path. Links and ".." stay in it, for the
  // walk below to resolve against real folders.
  const fs::path given = fs::absolute(folder, ec);
  if (ec) return core::fail(folder_missing(folder, ec.message()));
  base::UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return core::fail(core::CoreError::io_errno("/", errno));
  // The walk's place, each link replaced by what it holds: the folder's
  // path without links once the walk ends.
  fs::path here = "/";
  std::vector<std::string> todo;
  push_names(todo, given);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    // A trailing slash gives an empty last name, which is skipped like ".".
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // ".." is taken from the held folder, not by cutting the text given. Links have already been
      // replaced by their targets, so `here` is free of them and its `parent_path` names the same
      // parent. At "/" both stay where they are.
      base::UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up) return core::fail(core::CoreError::io_errno(here, errno));
      at = std::move(up);
      here = here.parent_path();
      continue;
    }
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing on it, so the owner, the type
    // and the text read below all belong to one held object. O_DIRECTORY would refuse links here,
    // which is why the folder test comes after the link branch.
    base::UniqueFd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next && (errno == ENOENT || errno == ENOTDIR))
      return core::fail(folder_missing(folder, std::error_code(errno, std::generic_category()).message()));
    if (!next) return core::fail(core::CoreError::io_errno(here / name, errno));
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return core::fail(core::CoreError::io_errno(here / name, errno));
    if (S_ISLNK(st.st_mode)) {
      // Another user's link (one a team member put in the project's place,
      // in a folder others can write) would send the act into any folder.
      if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return core::fail(project_file_of_another_user(here / name, st.st_uid));
      // The 40th link still passes and the 41st gives ELOOP, so links that point at each other end
      // the walk.
      if (++links > kMaxLinks) return core::fail(core::CoreError::io_errno(folder, ELOOP));
      std::string text(PATH_MAX, '\0');
      // The empty name reads the link held in `next`, the one whose owner was just checked, not
      // whatever now bears its name. readlinkat cuts long text without an error, so a result that
      // fills the buffer counts as too long.
      const ssize_t n = ::readlinkat(next.get(), "", text.data(), text.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= text.size())
        return core::fail(core::CoreError::io_errno(here / name, n < 0 ? errno : ENAMETOOLONG));
      text.resize(static_cast<std::size_t>(n));
      const fs::path to(text);
      push_names(todo, to);
      // A relative target goes on from `at`, the folder that holds the link; an absolute one
      // restarts at "/". With `here` at /home/u, a link to "../w" and "x" still to walk, the names
      // taken are "..", "w", "x", ending in /home/w/x.
      if (to.is_absolute()) {
        at = base::UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!at) return core::fail(core::CoreError::io_errno("/", errno));
        here = "/";
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return core::fail(folder_missing(folder));
    // `at` and `here` move together, since the next name is opened under one and reported under
    // the other.
    at = std::move(next);
    here /= name;
  }
  return ProjectFolder(here, std::move(at));
}

core::Status require_project_trust(const fs::path& dev_home, const ProjectFolder& folder, std::string_view doing,
                                   bool trust_now) {
  // The check walks up from the held folder's own handle: opened again
  // through its descriptor, it is the very folder held, whatever stands at
  // its path by now.
  const core::FolderHandle held =
      VARU_TRY(core::FolderHandle::open(fs::path("/proc/self/fd") / std::to_string(folder.fd())));
  // `held` is a local, so it stays open until the check has returned.
  return require_folder_trust(dev_home, held, doing, trust_now);
}

core::Result<std::optional<std::string>> ProjectFolder::read(const fs::path& relative) const {
  core::async::assert_blocking_allowed();
  const fs::path shown = path_ / relative;
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, so the type check
  // below can refuse it. O_NOCTTY keeps a terminal from becoming the process's controlling one.
  base::UniqueFd file(::openat(fd_.get(), relative.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // A missing parent folder or a link to nothing is ENOENT too, and also reads as none rather than
  // as an error.
  if (!file && errno == ENOENT) return std::nullopt;
  if (!file) return core::fail(core::CoreError::io_errno(shown, errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return core::fail(core::CoreError::io_errno(shown, errno));
  // Opening a folder read-only succeeds, so it has to be told apart here.
  if (S_ISDIR(st.st_mode)) return core::fail(core::CoreError::io_errno(shown, EISDIR));
  if (!S_ISREG(st.st_mode)) return core::fail(core::CoreError::io_other(shown, "it isn't a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > core::kWholeFileLimit)
    return core::fail(core::CoreError::io_errno(shown, EFBIG));
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return core::fail(core::CoreError::io_errno(shown, errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The size from fstat is only a first test: the file may grow while it is read, so the limit
    // is checked again after each piece.
    if (bytes.size() > core::kWholeFileLimit) return core::fail(core::CoreError::io_errno(shown, EFBIG));
  }
  return bytes;
}

// The order is open, confirm, write, place. Each step runs only when those before it succeeded,
// and the errors of all three staged steps are turned into the project's own at the end.
core::Status ProjectFolder::write(const fs::path& relative, std::string_view bytes, const ProjectWrite& how) const {
  core::async::assert_blocking_allowed();
  const fs::path file = path_ / relative;
  const std::string shown = file.string();
  auto staged = base::StagedFile::open(file, {.owner_only = how.owner_only,
                                              .temp = core::temp_path_for(file),
                                              .within = path_,
                                              .within_fd = fd_.get(),
                                              .out_to_existing = how.through_links});
  // This stands before `write`, so a refusal comes before any of the new bytes are handed over. An
  // edit (`whole` false) needs no confirmation.
  if (staged && staged->lands_outside() && how.whole) {
    const std::string to = staged->lands_outside()->string();
    // The match is on the exact text, so `replace_outside` must hold the path as `lands_outside`
    // spells it; the `leadsTo` param below carries that same text.
    if (std::ranges::find(how.replace_outside, to) == how.replace_outside.end()) {
      return core::fail(core::CoreError::area(
          "dev_replace_outside_unconfirmed",
          fmt::format("{} is a link to {}, outside the project: writing through it replaces that file whole, so the "
                      "launcher wrote nothing until you confirm replacing {}.",
                      shown, to, to),
          {{"file", shown}, {"leadsTo", to}}));
    }
  }
  // A failed open is carried over as a failed write, so one set of branches below handles the
  // errors of opening, writing and placing.
  std::expected<void, base::FileError> written =
      staged ? staged->write(bytes) : std::unexpected(std::move(staged).error());
  if (written) written = staged->place();
  if (written) return {};
  const base::FileError& e = written.error();
  if (e.leads_out) {
    const std::string to = e.leads_to.string();
    struct stat st {};
    // stat follows links, so this asks about the final target. The answer only picks the message:
    // advice to write through the link is given when something is there to change.
    const bool nothing = ::stat(e.leads_to.c_str(), &st) != 0;
    if (nothing) {
      return core::fail(core::CoreError::area(
          "dev_link_leads_out_to_nothing",
          fmt::format("{} is a link to {}, outside the project, where nothing is: the launcher makes no file there, "
                      "so it wrote nothing. Put a file of the project's own in its place.",
                      shown, to),
          {{"file", shown}, {"leadsTo", to}}, e.text()));
    }
    return core::fail(core::CoreError::area(
        "dev_link_leads_out_of_project",
        fmt::format("{} is a link to {}, outside the project, so the launcher wrote nothing there: write through the "
                    "link to change that file, or put a file of the project's own in its place.",
                    shown, to),
        {{"file", shown}, {"leadsTo", to}}, e.text()));
  }
  if (e.owner) {
    // An empty `leads_to` means no target is known, and the error then goes out without the
    // `leadsTo` param.
    core::CoreError error = project_file_of_another_user(
        file, *e.owner, e.leads_to.empty() ? std::nullopt : std::optional<fs::path>(e.leads_to));
    return core::fail(std::move(error));
  }
  return core::fail(core::file_error(e));
}

}  // namespace varu::dev
