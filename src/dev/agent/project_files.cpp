/*
 * Writes a project file through base::write_atomic and turns a refusal into an error the user can
 * act on. The returned FileError is examined in a fixed order: a link leading out of the root,
 * then a foreign owner, then the general file error. Links and owners aren't checked before the
 * write; the writer itself reports them.
 */
#include "dev/agent/project_files.h"

#include <pwd.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <vector>

#include "base/atomic_write.h"
#include "core/async/blocking.h"
#include "core/util/fs.h"
#include "core/util/staged_file.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

std::string user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A uid without an entry gives a zero return with `found` still null, so both are tested; such a
  // uid, say 1234, is shown as "1234". The name points into `buffer` and is copied into the
  // returned string before the buffer goes.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

core::Status write_project_file(const fs::path& root, const fs::path& file, std::string_view bytes,
                                const ProjectWrite& how) {
  core::async::assert_blocking_allowed();
  auto written = base::write_atomic(file, bytes,
                                    {.owner_only = how.owner_only,
                                     .temp = core::temp_path_for(file),
                                     .within = root,
                                     .out_to_existing = how.through_links});
  if (written) return {};
  const base::FileError& e = written.error();
  const std::string shown = file.string();
  if (e.leads_out) {
    const std::string to = e.leads_to.string();
    struct stat st {};
    // The write has already been refused here; this look at the target just picks which of the two
    // messages fits.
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
    const std::string name = user_name(static_cast<uid_t>(*e.owner));
    return core::fail(core::CoreError::area(
        "dev_project_file_of_another_user",
        fmt::format("{} leads to a file or link of {}, so the launcher left it as it is: put a file of your own there, "
                    "or have {} change it.",
                    shown, name, name),
        {{"file", shown}, {"owner", name}}, e.text()));
  }
  // Neither a link out nor a foreign owner: the plain file error is passed on.
  return core::fail(core::file_error(e));
}

}  // namespace varu::dev
