// The links a player's game folder may hold at a name that a pack or a
// share writes, each leading outside the game folder (`tree_snapshot` of
// the outside tells whether anything there changed).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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

}  // namespace varu::content::testing
