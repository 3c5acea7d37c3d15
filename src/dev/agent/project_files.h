// Writing a file of a project (a folder the user cloned or made, whose links
// git made as the user): a link is followed only while it stays inside the
// project's folder. One leading out writes nothing unless the user asked to
// write through it, and even then only to a file that exists there.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace varu::dev {

struct ProjectWrite {
  // Owner-only, for a file that may hold a secret (an env file).
  bool owner_only = false;
  // Write through a link out of the project to the existing file it leads
  // to (the link kept, the file its mode); a link to nothing out of it, or a
  // missing folder there, is refused all the same.
  bool through_links = false;
};

// Writes `bytes` over `file`, a path in `root` (the project's folder, absolute
// and without links), as `base::write_atomic` does, the landing held beneath
// `root` (`AtomicWrite::within`). Errors:
// `dev_link_leads_out_of_project` "{file} is a link to {leadsTo}, outside the
// project, so the launcher wrote nothing there: write through the link to
// change that file, or put a file of the project's own in its place." with
// the params file and leadsTo;
// `dev_link_leads_out_to_nothing` "{file} is a link to {leadsTo}, outside
// the project, where nothing is: the launcher makes no file there, so it
// wrote nothing. Put a file of the project's own in its place." (never
// written, even through links);
// `dev_project_file_of_another_user` "{file} leads to a file or link of
// {owner}, so the launcher left it as it is: put a file of your own there,
// or have {owner} change it." with the params file and owner (the user's
// name, else the uid); else `Io` naming `file`.
core::Status write_project_file(const std::filesystem::path& root, const std::filesystem::path& file,
                                std::string_view bytes, const ProjectWrite& how = {});

}  // namespace varu::dev
