// The links a player's game folder may hold at a name that a pack or a
// share writes, each leading outside the game folder (`tree_snapshot` of
// the outside tells whether anything there changed).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varu::content::testing {

enum class LinkKind : unsigned char {
  OwnToPrivateFile,  // the player's own link to a 0600 file of theirs
  Dangling,          // a link to nothing, in a folder of the player's
  OtherUsersLink,    // a link another user made, to a file of the player's
  ToOtherUsersFile,  // the player's link to another user's file
  FolderMissing,     // a link to a file whose folder doesn't exist
  ToFolder,          // a link to a folder
};

struct LinkCase {
  LinkKind kind;
  const char* what;
};

inline constexpr LinkCase kLinkCases[] = {
    {LinkKind::OwnToPrivateFile, "the player's own link to a 0600 file"},
    {LinkKind::Dangling, "a link to nothing"},
    {LinkKind::OtherUsersLink, "another user's link"},
    {LinkKind::ToOtherUsersFile, "a link to another user's file"},
    {LinkKind::FolderMissing, "a link whose folder is missing"},
    {LinkKind::ToFolder, "a link to a folder"},
};

// Another user's uid, for the cases only root can make.
inline constexpr uid_t kOtherUser = 65534;

inline bool needs_root(LinkKind kind) { return kind == LinkKind::OtherUsersLink || kind == LinkKind::ToOtherUsersFile; }

// Makes the link of `kind` at `at` (its folder made) leading into
// `outside/<tag>`: false, and nothing made, for a case that only root can
// make when not root.
inline bool make_link_case(LinkKind kind, const std::filesystem::path& at, const std::filesystem::path& outside,
                           const std::string& tag) {
  namespace fs = std::filesystem;
  if (needs_root(kind) && ::geteuid() != 0) return false;
  fs::create_directories(at.parent_path());
  fs::create_directories(outside);
  const fs::path target = outside / tag;
  const auto file = [](const fs::path& p, std::string_view bytes, mode_t mode) {
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
  };
  switch (kind) {
    case LinkKind::OwnToPrivateFile: file(target, "the player's secret", 0600); break;
    case LinkKind::Dangling: break;
    case LinkKind::OtherUsersLink: file(target, "the player's file", 0644); break;
    case LinkKind::ToOtherUsersFile:
      file(target, "another user's file", 0644);
      if (::chown(target.c_str(), kOtherUser, kOtherUser) != 0) return false;
      break;
    case LinkKind::FolderMissing: fs::create_symlink(outside / (tag + ".gone") / "file", at); return true;
    case LinkKind::ToFolder:
      fs::create_directories(target);
      file(target / "kept", "a file in the folder", 0644);
      break;
  }
  fs::create_symlink(target, at);
  if (kind == LinkKind::OtherUsersLink && ::lchown(at.c_str(), kOtherUser, kOtherUser) != 0) return false;
  return true;
}

// A game folder where one of a pack's files has no place, or has one only
// through a link inside: each case plants what the player keeps in the game
// folder (and outside it), names the pack's entries beside the common
// "overrides/ok.txt", and what lands where. The rest of the pack installs
// either way.
struct WayCase {
  const char* what;
  std::function<void(const std::filesystem::path& game, const std::filesystem::path& outside)> plant;
  std::vector<std::pair<std::string, std::string>> entries;  // archive name -> bytes
  std::vector<std::string> skipped;                          // as the task names them
  std::map<std::string, std::string> landed;                 // path in the game folder, no link on it -> bytes
  // The skip's warning, after "skipping {path}: ".
  std::function<std::string(const std::filesystem::path& game)> warning;
  // The way leads out of the game folder: an update refuses it before
  // anything moves.
  bool leads_out = false;
};

inline std::vector<WayCase> way_cases() {
  namespace fs = std::filesystem;
  const auto put = [](const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  };
  return {
      {"a regular file where a folder is needed",
       [put](const fs::path& game, const fs::path&) { put(game / "config", "the player's file"); },
       {{"overrides/config/x.toml", "x"}},
       {"config/x.toml"},
       {{"config", "the player's file"}},
       [](const fs::path&) { return std::string("config is a file where a folder is needed."); }},
      {"overrides/config as a file entry and overrides/config/x.toml",
       [](const fs::path&, const fs::path&) {},
       {{"overrides/config", "a file entry"}, {"overrides/config/x.toml", "x"}},
       {"config/x.toml"},
       {{"config", "a file entry"}},
       [](const fs::path&) { return std::string("config is a file where a folder is needed."); }},
      {"a relative folder link inside to nothing",
       [](const fs::path& game, const fs::path&) {
         fs::create_directories(game / "shared");
         fs::create_directory_symlink("shared/config", game / "config");
       },
       {{"overrides/config/x.toml", "x"}},
       {"config/x.toml"},
       {},
       [](const fs::path&) { return std::string("config is a link to nothing inside the game folder."); }},
      {"an absolute link to a folder inside",
       [](const fs::path& game, const fs::path&) {
         fs::create_directories(game / "shared");
         fs::create_directory_symlink(game / "shared", game / "config");
       },
       {{"overrides/config/x.toml", "x"}},
       {},
       {{"shared/x.toml", "x"}},
       {}},
      {"config the player's link to a shared folder outside",
       [put](const fs::path& game, const fs::path& outside) {
         put(outside / "shared-config" / "mine.toml", "the player's shared config");
         fs::create_directories(game);
         fs::create_directory_symlink(outside / "shared-config", game / "config");
       },
       {{"overrides/config/x.toml", "x"}},
       {"config/x.toml"},
       {},
       [](const fs::path& game) {
         return "invalid input: Unsafe path " + (game / "config/x.toml").string() + " (leaves " +
                fs::canonical(game).string() + ").";
       },
       true},
  };
}

}  // namespace varu::content::testing
