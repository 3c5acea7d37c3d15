/*
 * Finds out who besides the user and root could change a folder, and asks for consent before the
 * folder is used. The check walks by open descriptors from the folder up to the root, then looks
 * at the folders directly inside, and gathers what it saw and who may write into a `FolderChain`.
 * Consent is kept in `trusted-folders.json` as a copy of that state, and it holds only while a
 * fresh check compares equal to it. The `require_folder_trust` pair joins the two halves; one
 * mutex guards the reads and writes of the record.
 */
#include "dev/records/folder_trust.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/unique_fd.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "dev/records/owner_only.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;

inline constexpr std::array<std::string_view, 3> kAclWriterKinds = {"user", "group", "owningGroup"};

template <json::Over<AclWriter> Self>
json::Description<Self> describe(Self& a) {
  namespace rows = json::rows;
  return {.rules = {.name = "AclWriter"},
          .fields = {rows::variant("kind", a.kind, kAclWriterKinds, rows::Need::Required), rows::required("id", a.id)}};
}

template <json::Over<ChainFolder> Self>
json::Description<Self> describe(Self& f) {
  namespace rows = json::rows;
  return {.rules = {.name = "ChainFolder"},
          .fields = {rows::required("path", f.path), rows::required("device", f.device),
                     rows::required("inode", f.inode), rows::required("uid", f.uid), rows::required("gid", f.gid),
                     rows::required("mode", f.mode), rows::field("aclWriters", f.acl)}};
}

namespace {

// The ACL's tags and the write permission.
constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10;
constexpr std::uint16_t kWrite = 0x02;
constexpr std::uint32_t kAclVersion = 2;

// Put together byte by byte, so neither the host's byte order nor the alignment of `p` matters:
// the bytes 02 00 00 00 give 2.
std::uint32_t little32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t little16(const unsigned char* p) {
  return static_cast<std::uint16_t>(std::uint16_t{p[0]} | (std::uint16_t{p[1]} << 8));
}

// The `system.posix_acl_access` value of the folder open as `fd` (an
// `O_PATH` descriptor does: the value is read through its /proc name).
std::string read_acl(int fd) {
  const std::string at = fmt::format("/proc/self/fd/{}", fd);
  std::string value(1024, '\0');
  // ERANGE means the value is longer than the buffer. Its size is then asked for and 64 bytes are
  // added, room for eight more entries, in case the ACL grows between the two calls; the number of
  // tries is bounded so that a value that keeps growing can't hold the loop.
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t n = ::getxattr(at.c_str(), "system.posix_acl_access", value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return value;
    }
    if (errno != ERANGE) return {};
    const ssize_t size = ::getxattr(at.c_str(), "system.posix_acl_access", nullptr, 0);
    if (size < 0) return {};
    value.resize(static_cast<std::size_t>(size) + 64);
  }
  return {};
}

// The path the kernel gives the folder open as `fd` now.
std::string path_of(int fd) {
  // The link is resolved by the kernel at this moment, so a folder renamed since it was opened
  // shows its present name. Empty when the link can't be read.
  std::error_code ec;
  const fs::path at = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
  return ec ? std::string{} : at.string();
}

core::CoreError look_error(const std::string& what, int error) { return core::CoreError::io_errno(what, error); }

core::Result<ChainFolder> look_at(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::fail(look_error(path_of(fd), errno));
  std::optional<std::vector<AclWriter>> acl;
  // Four bytes are the header alone, so an ACL counts only when something follows it. Without one
  // `acl` stays unset, which is not the same as an empty list: unset lets the group bits of the
  // mode decide in `folder_writers`, while an empty list says that no entry gives the owning group
  // write permission.
  if (const std::string bytes = read_acl(fd); bytes.size() > 4) acl = acl_writers(bytes);
  return ChainFolder{.path = path_of(fd),
                     .device = static_cast<std::uint64_t>(st.st_dev),
                     .inode = static_cast<std::uint64_t>(st.st_ino),
                     .uid = st.st_uid,
                     .gid = st.st_gid,
                     .mode = static_cast<std::uint32_t>(st.st_mode & 07777),
                     .acl = std::move(acl)};
}

// Rebuilds just the fields `folder_writers` reads, so the judgement is made on the same values
// that go into the record.
struct stat stat_of(const ChainFolder& f) {
  struct stat st {};
  st.st_uid = f.uid;
  st.st_gid = f.gid;
  st.st_mode = S_IFDIR | f.mode;
  return st;
}

// Adds nothing for a folder that nobody else can write, so an empty `writers` means that no
// consent is needed.
void add_writers(FolderChain& out, const ChainFolder& f, bool sticky_helps) {
  std::vector<std::string> who = folder_writers(stat_of(f), f.acl, sticky_helps);
  if (!who.empty()) out.writers.push_back({.path = f.path, .mode = f.mode, .who = std::move(who)});
}

core::Result<FolderChain> check_chain_of(const core::FolderHandle& folder) {
  const int held = folder.fd();
  FolderChain out;
  // A second descriptor of the same folder: the walk replaces and closes `at` at each step, while
  // `held` belongs to the caller and is needed again for the folders inside.
  base::UniqueFd at(::openat(held, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return core::fail(look_error(path_of(held), errno));
  for (;;) {
    ChainFolder folder = VARU_TRY(look_at(at.get()));
    // Going up from the descriptor rather than by the path's text gives the real parent, even when
    // the path held links or a folder was renamed meanwhile. `O_PATH` needs no read permission on
    // the folders above.
    base::UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return core::fail(look_error(folder.path + "/..", errno));
    struct stat above {};
    if (::fstat(up.get(), &above) != 0) return core::fail(look_error(folder.path + "/..", errno));
    // The root is its own parent, which ends the walk. The device is compared too, as inode
    // numbers repeat between file systems: the top of a mounted ext4 volume and the root above it
    // can both be inode 2.
    const bool top = static_cast<std::uint64_t>(above.st_dev) == folder.device &&
                     static_cast<std::uint64_t>(above.st_ino) == folder.inode;
    // The chain is still empty only for the folder asked about. Its own sticky bit doesn't help,
    // as others could still add files to it; on a folder above, the bit keeps them from renaming
    // or removing the next one down. For /tmp/app, app is judged without the bit and /tmp (mode
    // 1777) with it. This has to come before the push, or the first folder would count as one
    // above.
    add_writers(out, folder, !out.chain.empty());
    out.chain.push_back(std::move(folder));
    if (top) break;
    at = std::move(up);
  }

  // The folders directly inside: someone who may add to one puts files
  // where the server loads them (a `plugins/`), so no sticky bit helps.
  auto listed = folder.list("");
  if (!listed) return core::fail(std::move(listed).error());
  std::vector<std::string> names;
  for (const core::FolderHandle::Entry& e : listed->value_or(std::vector<core::FolderHandle::Entry>{}))
    if (S_ISDIR(e.st.st_mode)) names.push_back(e.name);
  // A directory is listed in no fixed order, and `folder_trusted` compares `inside` in order, so
  // unsorted names could make an unchanged folder look changed.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // `O_PATH` with `O_NOFOLLOW` alone would open a link itself; `O_DIRECTORY` makes that fail, so
    // a name that became a link after the listing is passed over.
    base::UniqueFd sub(::openat(held, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) continue;  // not a folder (a link, a file) or gone meanwhile
    ChainFolder folder = VARU_TRY(look_at(sub.get()));
    // Growth of `writers` tells that someone else can write this folder. Only such folders are
    // kept in `inside`, so a new subfolder that is the user's alone doesn't undo a recorded
    // consent.
    const std::size_t before = out.writers.size();
    add_writers(out, folder, false);
    if (out.writers.size() != before) out.inside.push_back(std::move(folder));
  }
  return out;
}

}  // namespace

// The record: the trusted folders, each with its chain and the folders
// inside that others could write then.
struct TrustEntry {
  std::string path;
  // The folder itself first, the root last; `path` equals the first one's path and is the key of
  // the entry.
  std::vector<ChainFolder> chain;
  std::vector<ChainFolder> inside;
  bool operator==(const TrustEntry&) const = default;
};
struct TrustRecord {
  std::vector<TrustEntry> folders;
};

template <json::Over<TrustEntry> Self>
json::Description<Self> describe(Self& e) {
  namespace rows = json::rows;
  return {
      .rules = {.name = "TrustedFolder"},
      .fields = {rows::required("path", e.path), rows::required("chain", e.chain), rows::field("inside", e.inside)}};
}

namespace {

// Not recursive: the functions that hold it call `read_record` and `entry_for`, which don't lock,
// and never one another.
std::mutex& record_lock() {
  static std::mutex lock;
  return lock;
}

// A damaged or missing record reads as trusting nothing: each folder is
// asked for again.
TrustRecord read_record(const fs::path& dev_home) {
  auto bytes = core::read_whole_file(trusted_folders_path(dev_home));
  if (!bytes) return {};
  auto record =
      json::read_document(*bytes, "trusted-folders.json", [](const json::Value& v) -> json::Read<TrustRecord> {
        TrustRecord r;
        VARU_TRY_VOID(json::Fields{json::rows::field("folders", r.folders)}.read(
            v, {.name = "TrustedFolders", .positional = false}));
        return r;
      });
  return record ? std::move(*record) : TrustRecord{};
}

// The pointer goes into `record` and lasts no longer than it does. `folder_trust_recorded` passes
// a temporary, which is fine only because it compares the pointer with null in the same
// expression.
const TrustEntry* entry_for(const TrustRecord& record, std::string_view path) {
  for (const TrustEntry& e : record.folders)
    if (e.path == path) return &e;
  return nullptr;
}

}  // namespace

// The value is a 4-byte version and then entries of 8 bytes: tag (2), permissions (2) and id (4),
// all little endian. A value of 44 bytes holds (44 - 4) / 8 = 5 entries; leftover bytes that don't
// fill an entry are ignored.
std::vector<AclWriter> acl_writers(std::string_view bytes) {
  std::vector<AclWriter> out;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 4 || little32(data) != kAclVersion) return out;
  const std::size_t count = (bytes.size() - 4) / 8;
  std::optional<std::uint16_t> mask;
  // The mask limits the named users, the named groups and the owning group, but stands after them
  // in the value, so it is looked up in a pass of its own.
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* e = data + 4 + i * 8;
    if (little16(e) == kMask) mask = little16(e + 2);
  }
  if (!mask) return out;
  const uid_t me = ::geteuid();
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* e = data + 4 + i * 8;
    const std::uint16_t tag = little16(e);
    // What an entry grants is cut by the mask: permissions 7 under a mask of 5 leave 5, which has
    // no write bit, so the entry is skipped; under a mask of 7 it counts.
    const std::uint16_t perm = little16(e + 2) & *mask;
    const std::uint32_t id = little32(e + 4);
    if ((perm & kWrite) == 0) continue;
    // The user's own entry and root's are no news: both can change the folder anyway.
    if (tag == kUser && id != me && id != 0) {
      out.push_back({.kind = AclWriter::Kind::User, .id = id});
    } else if (tag == kGroup && !own_private_group(static_cast<gid_t>(id))) {
      out.push_back({.kind = AclWriter::Kind::Group, .id = id});
    } else if (tag == kGroupObj) {
      // The entry of the owning group names no id, so 0 only fills the field; `folder_writers`
      // takes the group from the folder's gid and leaves out the user's private group there.
      out.push_back({.kind = AclWriter::Kind::OwningGroup, .id = 0});
    }
  }
  return out;
}

// True when the group is the process's effective one and its member list names nobody but the
// user; an empty list passes, one other name fails it.
bool own_private_group(gid_t gid) {
  if (gid != ::getegid()) return false;
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  // A failed lookup, an unknown group or an entry too long for the buffer counts as not private,
  // so in doubt the group is named as a writer.
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  const std::string me = user_name_of(::geteuid());
  for (char** member = found->gr_mem; member && *member; ++member) {
    if (me != *member) return false;
  }
  return true;
}

std::vector<std::string> folder_writers(const struct stat& st, const std::optional<std::vector<AclWriter>>& acl,
                                        bool sticky_helps) {
  std::vector<std::string> who;
  const uid_t me = ::geteuid();
  // Named whatever the mode says, since an owner can give itself write permission at any time.
  if (st.st_uid != me && st.st_uid != 0) who.push_back(fmt::format("its owner {}", user_name_of(st.st_uid)));
  // In a sticky folder others can't rename or remove what isn't theirs, so group, world and ACL
  // writers drop out. The owner isn't held by the bit, which is why it is named before this
  // return.
  if (sticky_helps && (st.st_mode & S_ISVTX) != 0) return who;
  // With an ACL beyond the mode bits the group bits are its mask: whether
  // the owning group may write is its own entry's to say.
  const bool group_writes = acl ? std::any_of(acl->begin(), acl->end(),
                                              [](const AclWriter& a) { return a.kind == AclWriter::Kind::OwningGroup; })
                                : (st.st_mode & S_IWGRP) != 0;
  // Everyone includes the group, so mode 0777 gives one phrase and not two; 0775 names the group,
  // unless it is the user's private one.
  if ((st.st_mode & S_IWOTH) != 0) {
    who.emplace_back("every user of this computer");
  } else if (group_writes && !own_private_group(st.st_gid)) {
    who.push_back(fmt::format("the members of the group {}", group_name_of(st.st_gid)));
  }
  // Owning-group entries are passed over here, as `group_writes` has dealt with them.
  for (const AclWriter& a : acl.value_or(std::vector<AclWriter>{})) {
    if (a.kind == AclWriter::Kind::User) {
      who.push_back(fmt::format("the user {} (by an ACL entry)", user_name_of(static_cast<uid_t>(a.id))));
    } else if (a.kind == AclWriter::Kind::Group) {
      who.push_back(
          fmt::format("the members of the group {} (by an ACL entry)", group_name_of(static_cast<gid_t>(a.id))));
    }
  }
  return who;
}

core::Result<FolderChain> check_folder_chain(const core::FolderHandle& folder) { return check_chain_of(folder); }

core::Result<FolderChain> check_folder_chain(const fs::path& folder) {
  return check_chain_of(VARU_TRY(core::FolderHandle::open(folder)));
}

fs::path trusted_folders_path(const fs::path& dev_home) { return dev_home / "trusted-folders.json"; }

bool folder_trusted(const fs::path& dev_home, const FolderChain& chain) {
  // Without a first folder there is no path to look up, and `front()` below needs one.
  if (chain.chain.empty()) return false;
  const std::scoped_lock lock(record_lock());
  const TrustRecord record = read_record(dev_home);
  const TrustEntry* e = entry_for(record, chain.chain.front().path);
  // Both lists have to match as a whole, so a change to a folder above or a newly writable one
  // inside ends the consent just as a change to the folder itself does.
  return e && e->chain == chain.chain && e->inside == chain.inside;
}

// Looks at the path alone, whatever the state recorded with it. After `folder_trusted` said no, a
// yes here means that the folder changed, which only affects the wording of the error.
bool folder_trust_recorded(const fs::path& dev_home, std::string_view path) {
  const std::scoped_lock lock(record_lock());
  return entry_for(read_record(dev_home), path) != nullptr;
}

core::Status record_folder_trust(const fs::path& dev_home, const FolderChain& chain) {
  if (chain.chain.empty()) return {};
  const std::scoped_lock lock(record_lock());
  // The lock is held from this read to the write, so two threads recording at once don't lose each
  // other's entry.
  TrustRecord record = read_record(dev_home);
  TrustEntry entry{.path = chain.chain.front().path, .chain = chain.chain, .inside = chain.inside};
  // The old entry for the path has to go first: `entry_for` gives the first match, so a stale one
  // would hide the new.
  std::erase_if(record.folders, [&](const TrustEntry& e) { return e.path == entry.path; });
  record.folders.push_back(std::move(entry));
  const TrustRecord& written = record;
  nlohmann::ordered_json o = json::WriteFields{json::rows::field("folders", written.folders)}.write();
  const auto text = VARU_TRY(json::write_pretty(o, "trusted-folders.json"));
  return core::write_private_file(trusted_folders_path(dev_home), text);  // folder-acts: the dev home's own record
}

// `chain.writers` must not be empty. Its first item is the nearest folder others can change, as
// the walk starts at the folder itself and takes the ones inside last; the message names that one
// and the detail lists them all.
core::CoreError folder_others_can_change_error(const FolderChain& chain, std::string_view doing, bool asked_again) {
  const FolderWriters& first = chain.writers.front();
  // A path may hold any bytes, so it is made valid UTF-8 before it goes into the message.
  const std::string folder = core::utf8_lossy(first.path);
  const std::string trusting = chain.chain.empty() ? folder : core::utf8_lossy(chain.chain.front().path);
  const std::string who = fmt::format("{}", fmt::join(first.who, " and "));
  // Octal, as `chmod` takes it: 509 is shown as 0775.
  const std::string mode = fmt::format("{:04o}", first.mode);
  std::string message = fmt::format(
      "{0} can be changed by {1} (mode {2}), so the launcher didn't {3}: they could run code as you or change your "
      "files through it. Make it yours alone (chmod go-w {0}), set the sticky bit on a team folder above it (chmod "
      "+t …), or keep it in a folder of your own; or trust {4} if you know everyone who can change it.",
      folder, who, mode, doing, trusting == folder ? std::string("this folder") : trusting);
  if (asked_again) message += " It changed since you trusted it, so it is asked again.";
  std::vector<std::string> detail;
  for (const FolderWriters& w : chain.writers)
    detail.push_back(fmt::format("{} (mode {:04o}): {}", core::utf8_lossy(w.path), w.mode, fmt::join(w.who, ", ")));
  return core::CoreError::area("dev_folder_others_can_change", std::move(message),
                               {{"folder", folder},
                                {"who", who},
                                {"mode", mode},
                                {"doing", std::string(doing)},
                                {"trusting", trusting},
                                {"askedAgain", std::int64_t{asked_again ? 1 : 0}}},
                               fmt::format("{}", fmt::join(detail, "; ")));
}

namespace {

// With no other writers the record isn't even read. `trust_now` records the state just checked,
// replacing an older consent, and its result is that of the write, so a consent that can't be
// saved is an error.
core::Status require_on(const fs::path& dev_home, const FolderChain& chain, std::string_view doing, bool trust_now) {
  if (chain.writers.empty()) return {};
  if (trust_now) return record_folder_trust(dev_home, chain);
  if (folder_trusted(dev_home, chain)) return {};
  const bool asked_again = folder_trust_recorded(dev_home, chain.chain.front().path);
  return core::fail(folder_others_can_change_error(chain, doing, asked_again));
}

}  // namespace

// Judges the folder the caller already has open, so the answer holds for that folder even if its
// path now leads elsewhere.
core::Status require_folder_trust(const fs::path& dev_home, const core::FolderHandle& folder, std::string_view doing,
                                  bool trust_now) {
  return require_on(dev_home, VARU_TRY(check_folder_chain(folder)), doing, trust_now);
}

core::Status require_folder_trust(const fs::path& dev_home, const fs::path& folder, std::string_view doing,
                                  bool trust_now) {
  return require_on(dev_home, VARU_TRY(check_folder_chain(folder)), doing, trust_now);
}

}  // namespace varu::dev
