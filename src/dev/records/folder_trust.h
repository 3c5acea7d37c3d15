// Who besides the user can change a folder the launcher acts in (a
// server's folder, a workspace, a project), and the user's trust of such a
// folder, kept in the dev home.
//
// A JVM doesn't use the kernel's working folder: it reads its path once
// and resolves the server's jar, `plugins/` and `world/` against that
// text. Whoever can rename or replace an entry of the folder or of any
// folder on the way to "/" can put a folder of their own at that path and
// so run code as the user; whoever can add entries to the folder itself,
// or to a folder directly inside it, can put their files where the server
// loads them. As sshd's StrictModes does for `authorized_keys`, an act in
// such a folder is refused unless the user trusts that folder, and the
// trust holds only while every folder on the way is the one it was, with
// the same owner, group, mode and ACL entries. Blocking file work.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/beneath.h"

namespace varu::dev {

// A POSIX ACL entry that lets someone besides the user and root write a
// folder (its write permission left after the mask).
struct AclWriter {
  enum class Kind { User, Group, OwningGroup };
  Kind kind = Kind::User;
  std::uint32_t id = 0;  // the uid or gid (the folder's group for OwningGroup)
  bool operator==(const AclWriter&) const = default;
};

// The writers of a folder named in the `system.posix_acl_access` value
// `bytes` (version 2: a 4-byte header, then 8-byte entries {u16 tag, u16
// perm, u32 id}, little-endian): named users but the user and root, named
// groups but the user's own private group, and the owning group, each when
// it may write after the mask. None for a value too short, of another
// version or with no mask (a minimal ACL is the mode bits alone).
std::vector<AclWriter> acl_writers(std::string_view bytes);

// One folder as the check found it.
struct ChainFolder {
  std::string path;  // as the kernel names it now, for messages and the record
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;  // the permission bits with setgid and sticky (07777)
  // The writers its ACL names; none when it has no ACL beyond the mode bits.
  std::optional<std::vector<AclWriter>> acl;
  bool operator==(const ChainFolder&) const = default;
};

// Someone besides the user and root who can change a folder of the chain.
struct FolderWriters {
  std::string path;
  std::uint32_t mode = 0;
  std::vector<std::string> who;  // "its owner nobody", "every user of this computer", ...
  bool operator==(const FolderWriters&) const = default;
};

struct FolderChain {
  // The folder, then each one above it up to "/".
  std::vector<ChainFolder> chain;
  // The folders directly inside the folder that others can write (a
  // `plugins/` others may add to), each as it was found; no link followed.
  std::vector<ChainFolder> inside;
  // Who can change the folder, one above it or one inside it, from the
  // folder itself up, then those inside; empty when only the user and root
  // can.
  std::vector<FolderWriters> writers;
  bool operator==(const FolderChain&) const = default;
};

// The writers of one folder as `st` and its ACL describe it, besides the
// user and root: its owner when neither; the group when it may write and
// isn't the user's own private group; every user when others may; the ACL's
// named users and groups. With `sticky_helps` (a folder above the one acted
// in) the sticky bit keeps entries to their owners, and only the folder's
// owner counts.
// With an ACL beyond the mode bits (`acl` given) the group bits are its
// mask, and the owning group's own entry says whether the group may write.
std::vector<std::string> folder_writers(const struct stat& st, const std::optional<std::vector<AclWriter>>& acl,
                                        bool sticky_helps);

// Whether `gid` is the user's own private group: the user's primary group,
// listing no other member.
bool own_private_group(gid_t gid);

// The chain of the held folder `folder`, walked from its descriptor by
// ".." up to "/" (so the folders that hold it now, whatever its path says)
// and the folders directly inside it. Errors: `Io` naming the folder that
// couldn't be looked at.
core::Result<FolderChain> check_folder_chain(const core::FolderHandle& folder);
// The same for the folder at `folder` (links to it followed).
core::Result<FolderChain> check_folder_chain(const std::filesystem::path& folder);

// `trusted-folders.json` in the dev home: one entry per folder the user
// trusts, with its chain as it was then.
std::filesystem::path trusted_folders_path(const std::filesystem::path& dev_home);

// Whether the dev home's record trusts `chain` (the folder at its first
// path) as it stands: an entry for that path with exactly this chain and
// these folders inside.
bool folder_trusted(const std::filesystem::path& dev_home, const FolderChain& chain);
// Whether the record holds an entry for the folder `path` at all.
bool folder_trust_recorded(const std::filesystem::path& dev_home, std::string_view path);
// Records the user's trust of `chain`, replacing an older entry for its
// folder; written owner-only. Errors: `Io` naming the record.
core::Status record_folder_trust(const std::filesystem::path& dev_home, const FolderChain& chain);

// `dev_folder_others_can_change` "{folder} can be changed by {who} (mode
// {mode}), so the launcher didn't {doing}: ..." naming the first folder
// with writers, with the params folder, who, mode, doing, trusting (the
// folder acted in, which a trust is given for) and askedAgain (a trust
// was recorded for it and the chain has changed since).
core::CoreError folder_others_can_change_error(const FolderChain& chain, std::string_view doing, bool asked_again);

// The check before an act in the held folder `folder` (`doing` says the
// act, "start this server"): nothing when only the user and root can
// change its chain; else, with `trust_now`, the trust recorded and the act
// goes on; else the act goes on while the recorded trust still matches.
// Errors: `dev_folder_others_can_change`; `Io` from the check or the record.
core::Status require_folder_trust(const std::filesystem::path& dev_home, const core::FolderHandle& folder,
                                  std::string_view doing, bool trust_now);
// The same for the folder at `folder`, held for the check.
core::Status require_folder_trust(const std::filesystem::path& dev_home, const std::filesystem::path& folder,
                                  std::string_view doing, bool trust_now);

// The check as an act deep down asks it of the folder it holds: the dev
// home, the act in words and whether the user trusts the folder now.
struct FolderTrustAsk {
  std::filesystem::path dev_home;
  std::string doing;
  bool trust_now = false;
  core::Status operator()(const core::FolderHandle& folder) const {
    return require_folder_trust(dev_home, folder, doing, trust_now);
  }
};

}  // namespace varu::dev
