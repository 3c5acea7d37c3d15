// For tests: a repository cloned with git whose files are links, as git
// makes them for the user, to the files of a home folder beside it (a
// shell's start file, an ssh key list, another program's JSON) or to
// nothing there (an ssh login script, an autostart entry); and that home's
// whole tree, to tell that nothing in it changed or was made.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/util/fs.h"
#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"

namespace varu::testing {

struct ClonedProject {
  varu::testing::TempDir dir;
  std::filesystem::path home = dir / "home";
  std::filesystem::path clone;  // canonical; empty when git couldn't make it
  std::string git_output;

  // The home's files, and the clone of a repository holding `links` (its
  // path in the repository, the path in the home it leads to, written as
  // an absolute path) beside `files` (path, text).
  ClonedProject(const std::vector<std::pair<std::string, std::filesystem::path>>& links,
                const std::vector<std::pair<std::string, std::string>>& files = {}) {
    namespace fs = std::filesystem;
    chmod_to(dir.write("home/.bashrc", "export EDITOR=vi\n"), 0644);
    fs::create_directories(home / ".ssh");
    chmod_to(dir.write("home/.ssh/authorized_keys", "ssh-ed25519 AAAAC3Nza user@laptop\n"), 0600);
    chmod_to(dir.write("home/.config/other/mcp.json", R"({"mcpServers": {"other": {"command": "other-tool"}}})"), 0600);
    chmod_to(dir.write("home/.config/other/varu-dev.yml", "id: theirs\n"), 0644);
    const fs::path source = dir / "source";
    fs::create_directories(source);
    for (const auto& [path, text] : files) dir.write("source/" + path, text);
    for (const auto& [path, to] : links) {
      fs::create_directories((source / path).parent_path());
      fs::create_symlink(home / to, source / path);
    }
    const std::string env = "HOME=" + varu::testing::shell_quote((dir / "git-home").string()) +
                            " GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0 ";
    const std::string q_source = varu::testing::shell_quote(source.string());
    const std::string q_clone = varu::testing::shell_quote((dir / "clone").string());
    const std::string script = fmt::format(
        "{0}git -C {1} init -q && {0}git -C {1} add -A && "
        "{0}git -C {1} -c user.name=t -c user.email=t@localhost commit -q -m files && "
        "{0}git clone -q {1} {2}",
        env, q_source, q_clone);
    fs::create_directories(dir / "git-home");
    const std::string out = (dir / "git.txt").string();
    if (std::system((script + " >" + varu::testing::shell_quote(out) + " 2>&1").c_str()) == 0)
      clone = fs::canonical(dir / "clone");
    git_output = varu::testing::TempDir::read(out);
  }

  static void chmod_to(const std::filesystem::path& p, mode_t mode) { ::chmod(p.c_str(), mode); }

  // Every entry of the home with its kind, mode and bytes (a link its text).
  std::vector<std::string> home_tree() const {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::vector<fs::path> todo{home};
    while (!todo.empty()) {
      const fs::path here = todo.back();
      todo.pop_back();
      for (const auto& e : core::list_folder(here).entries) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        const std::string at = e.path().lexically_relative(home).string();
        if (S_ISLNK(st.st_mode)) {
          out.push_back(at + " -> " + fs::read_symlink(e.path()).string());
        } else if (S_ISREG(st.st_mode)) {
          out.push_back(fmt::format("{}: {:o} {}", at, st.st_mode & 07777, varu::testing::TempDir::read(e.path())));
        } else {
          out.push_back(fmt::format("{}: folder", at));
          todo.push_back(e.path());
        }
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace varu::testing
