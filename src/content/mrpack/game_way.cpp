#include "content/mrpack/game_way.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "content/util/relative_path.h"
#include "core/util/real_path.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

// How many links one way follows at most, as the kernel's own bound.
constexpr int kMaxLinks = 40;

// One part of the way still to walk: its name, the part of the path as
// given that it stands for (for messages), and whether it came from a link.
struct Part {
  std::string name;
  std::size_t from;
  bool linked;
};

// Where the walk of a way ended.
struct Walked {
  fs::path reached;                  // the folders walked into, no link among them
  std::vector<std::string> missing;  // the parts from the first missing one on
  std::optional<NoPlace> no_place;
  std::size_t at = 0;  // the part of the path as given at fault
};

// The parts of a link's text, "/"-separated, empty parts left out.
std::vector<std::string> link_parts(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The rest of the absolute link text `to` below the game folder, named by its
// path as given or with its links resolved; nothing when it names a place
// elsewhere.
std::optional<fs::path> below_root(const core::FolderHandle& root, const fs::path& to) {
  for (const fs::path& base : {core::canonical_or_given(root.path()), root.path().lexically_normal()}) {
    if (!base.is_absolute() || !core::path_begins_with(to, base)) continue;
    auto it = to.begin();
    for (auto b = base.begin(); b != base.end(); ++b)
      if (!b->empty()) ++it;
    fs::path rest;
    for (; it != to.end(); ++it)
      if (!it->empty()) rest /= *it;
    return rest;
  }
  return std::nullopt;
}

// Walks the folders `folders` beneath `root`, each part opened with no link
// followed, a link's text put in its place (an absolute one only when it
// names a place in the game folder); ".." is taken from the walk's own
// folders, never from the file system.
core::Result<Walked> walk_way(const core::FolderHandle& root, const std::vector<std::string>& folders) {
  std::deque<Part> todo;
  for (std::size_t i = 0; i < folders.size(); ++i) todo.push_back({folders[i], i, false});
  std::vector<std::string> held;
  Walked out;
  const auto stop = [&](NoPlace why, std::size_t at) {
    out.no_place = why;
    out.at = at;
    return out;
  };
  int links = 0;
  while (!todo.empty()) {
    Part part = std::move(todo.front());
    todo.pop_front();
    if (part.name.empty() || part.name == ".") continue;
    if (part.name == "..") {
      if (held.empty()) return stop(NoPlace::LeadsOut, part.from);
      held.pop_back();
      continue;
    }
    fs::path candidate;
    for (const std::string& name : held) candidate /= name;
    candidate /= part.name;
    base::UniqueFd fd = root.open_beneath_no_links(candidate, O_PATH | O_NOFOLLOW);
    if (!fd) {
      const int err = errno;
      if (err == ENOENT) {
        // A missing part the link led to: the link leads to nothing. One of
        // the path as given: it and every part after it are to be made.
        if (part.linked) return stop(NoPlace::Dangling, part.from);
        for (const std::string& name : held) out.reached /= name;
        out.missing.push_back(std::move(part.name));
        for (Part& rest : todo) out.missing.push_back(std::move(rest.name));
        return out;
      }
      // Changed under the walk into a link or a file since the look before.
      if (err == ELOOP || err == EXDEV) return stop(NoPlace::LeadsOut, part.from);
      if (err == ENOTDIR) return stop(NoPlace::FileInTheWay, part.from);
      return core::fail(core::CoreError::io_errno(root.path() / candidate, err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return core::fail(core::CoreError::io_errno(root.path() / candidate, errno));
    if (S_ISDIR(st.st_mode)) {
      held.push_back(std::move(part.name));
      continue;
    }
    if (!S_ISLNK(st.st_mode)) return stop(NoPlace::FileInTheWay, part.from);
    if (++links > kMaxLinks) return stop(NoPlace::LeadsOut, part.from);
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd.get(), "", text.data(), text.size());
    if (n < 0) return core::fail(core::CoreError::io_errno(root.path() / candidate, errno));
    if (n == 0) return stop(NoPlace::Dangling, part.from);
    if (static_cast<std::size_t>(n) >= text.size()) return stop(NoPlace::LeadsOut, part.from);
    text.resize(static_cast<std::size_t>(n));
    std::vector<std::string> inner;
    if (text.starts_with('/')) {
      const auto rest = below_root(root, fs::path(text));
      if (!rest) return stop(NoPlace::LeadsOut, part.from);
      held.clear();
      for (const fs::path& name : *rest) inner.push_back(name.string());
    } else {
      inner = link_parts(text);
    }
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) todo.push_front({std::move(*it), part.from, true});
  }
  for (const std::string& name : held) out.reached /= name;
  return out;
}

std::string shown_part(const std::vector<std::string>& parts, std::size_t at) {
  std::string out;
  for (std::size_t i = 0; i <= at && i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

std::string why_text(const core::FolderHandle& root, std::string_view relative, const std::vector<std::string>& parts,
                     NoPlace why, std::size_t at) {
  switch (why) {
    case NoPlace::LeadsOut:
      return core::CoreError::invalid_input(fmt::format("Unsafe path {} (leaves {}).",
                                                        (root.path() / fs::path(relative)).string(),
                                                        core::canonical_or_given(root.path()).string()))
          .to_string();
    case NoPlace::Dangling:
      return fmt::format("{} is a link to nothing inside the game folder.", shown_part(parts, at));
    case NoPlace::FileInTheWay: return fmt::format("{} is a file where a folder is needed.", shown_part(parts, at));
  }
  return {};
}

}  // namespace

core::Result<GameFile> find_game_file(const core::FolderHandle& root, std::string_view relative, bool make_folders) {
  const std::vector<std::string> parts = VARU_TRY(split_relative_path(relative));
  const std::vector<std::string> folders(parts.begin(), parts.end() - 1);
  const Walked walked = VARU_TRY(walk_way(root, folders));
  GameFile out;
  if (walked.no_place) {
    out.no_place = walked.no_place;
    out.why = why_text(root, relative, parts, *walked.no_place, walked.at);
    out.part = shown_part(parts, walked.at);
    return out;
  }
  if (!walked.missing.empty() && !make_folders) return out;
  fs::path path = walked.reached;
  for (const std::string& name : walked.missing) path /= name;
  path /= parts.back();
  auto place = VARU_TRY(root.find(path, {.follow_link = false, .make_folders = make_folders}));
  if (!place) {
    // A folder on the way changed into a link out since the walk.
    out.no_place = NoPlace::LeadsOut;
    out.why = why_text(root, relative, parts, NoPlace::LeadsOut, parts.size() - 1);
    out.part = shown_part(parts, parts.size() - 1);
    return out;
  }
  out.place = std::move(*place);
  return out;
}

std::string link_text_at(const core::FolderHandle::Place& place) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(place.dir.get(), place.name.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return {};
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::optional<fs::path> find_game_folder(const core::FolderHandle& root, std::string_view relative) {
  const auto parts = split_relative_path(relative);
  if (!parts) return std::nullopt;
  const auto walked = walk_way(root, *parts);
  if (!walked || walked->no_place || !walked->missing.empty()) return std::nullopt;
  return walked->reached;
}

}  // namespace varu::content
