// Writing the files of a project (a folder the user cloned or made, whose
// links git made as the user, or a workspace shared in a team folder). The
// folder is held once for an act: opened once, following only the user's
// own links (or root's) on its way, and every file of the act is read and
// written beneath that one handle, so a link someone else puts in the
// project's place meanwhile sends nothing anywhere. A link inside is
// followed only while it stays inside the project's folder; one leading
// out writes nothing unless the user asked to write through it, and even
// then only to an existing regular file of the user's, which keeps its
// mode. Blocking.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "core/error.h"

namespace varu::dev {

struct ProjectWrite {
  // Owner-only, for a file that may hold a secret (an env file of the
  // project's own; one reached out of the project keeps its mode).
  bool owner_only = false;
  // Write through a link out of the project to the existing file it leads
  // to (the link kept, the file its mode); a link to nothing out of it, or a
  // missing folder there, is refused all the same.
  bool through_links = false;
  // The bytes replace the file whole (not an edit of what it holds): a file
  // out of the project is then written through only when
  // `replace_outside` names it (its path, links resolved) as the user
  // confirmed.
  bool whole = false;
  std::span<const std::string> replace_outside;
};

class ProjectFolder {
 public:
  // Opens `folder` once, one name at a time from "/": a link on the way is
  // followed only when it is the user's own or root's. Errors:
  // `dev_folder_missing` "{folder} isn't a folder." (missing, a file);
  // `dev_project_file_of_another_user` for a link of another user on the
  // way (the link and its owner named); `Io` else.
  static core::Result<ProjectFolder> open(const std::filesystem::path& folder);

  // The folder's path where it was found (absolute, without links).
  const std::filesystem::path& path() const { return path_; }
  // The held folder (`O_PATH`), for the checks of the folder itself.
  int fd() const { return fd_.get(); }

  // The bytes of the file `relative`, opened beneath the held folder (links
  // followed as the system does), none when it is missing. Errors: `Io`
  // naming the file (a folder, a FIFO, one over 64 MiB).
  core::Result<std::optional<std::string>> read(const std::filesystem::path& relative) const;

  // Writes `bytes` over `relative`, as `base::write_atomic` does, the
  // landing held beneath the folder (`AtomicWrite::within`). Errors:
  // `dev_link_leads_out_of_project` "{file} is a link to {leadsTo}, outside
  // the project, so the launcher wrote nothing there: write through the
  // link to change that file, or put a file of the project's own in its
  // place." with the params file and leadsTo;
  // `dev_link_leads_out_to_nothing` "{file} is a link to {leadsTo}, outside
  // the project, where nothing is: the launcher makes no file there, so it
  // wrote nothing. Put a file of the project's own in its place." (never
  // written, even through links);
  // `dev_replace_outside_unconfirmed` "{file} is a link to {leadsTo},
  // outside the project: writing through it replaces that file whole, so
  // the launcher wrote nothing until you confirm replacing {leadsTo}." with
  // the params file and leadsTo (`whole`, not named in `replace_outside`);
  // `dev_project_file_of_another_user` "{file} leads to a file or link of
  // {owner}, so the launcher left it as it is: put a file of your own there,
  // or have {owner} change it." with the params file, owner (the user's
  // name, else the uid) and leadsTo when known; else `Io` naming the file.
  core::Status write(const std::filesystem::path& relative, std::string_view bytes, const ProjectWrite& how = {}) const;

 private:
  ProjectFolder(std::filesystem::path path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  base::UniqueFd fd_;
};

// The check of a project's folder once it is held, before the act writes in
// it (`require_project_trust` with the dev home and the user's word).
using ProjectCheck = std::function<core::Status(const ProjectFolder&)>;

// `require_folder_trust` of the held folder itself: who besides the user
// and root can rename or replace it or a folder on its way, or add to a
// folder inside it, refuses the act (`dev_folder_others_can_change`,
// naming the folder and who) unless the user trusts it as it stands, or
// gives that trust now (`trust_now`). `doing` says the act.
core::Status require_project_trust(const std::filesystem::path& dev_home, const ProjectFolder& folder,
                                   std::string_view doing, bool trust_now);

// The error the project's files give for a file or link of another user:
// `dev_project_file_of_another_user` naming `file` and `owner` (a uid).
core::CoreError project_file_of_another_user(const std::filesystem::path& file, unsigned owner,
                                             const std::optional<std::filesystem::path>& leads_to = std::nullopt);

}  // namespace varu::dev
