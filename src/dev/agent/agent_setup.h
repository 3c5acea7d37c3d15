// The files that connect an AI coding agent working in a folder to the dev
// bench: the `varu-dev` MCP server in `.mcp.json`, two agent skills under
// `.claude/skills/`, on request a marked section of `AGENTS.md`, and a hint
// when the folder still needs a workspace manifest or a registration. A
// differing file, entry or section is replaced only with `force`; every
// decision is reported as a line for the user. Blocking file work.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::dev {

struct AgentSetupOptions {
  std::string command;  // how agents start the command-line tool ("varu" or its path)
  bool agents_md = false;
  bool force = false;
};

// A file the set-up left as it was although it differs from what the set-up
// writes: `force` replaces it.
struct AgentFileKept {
  std::string file;  // relative to the folder
  // "own_entry": `.mcp.json` runs its own `varu-dev` (`command` is what it
  // runs, "?" when it names none); "differs": a skill file of other text;
  // "section_differs": `AGENTS.md`'s marked section.
  std::string why;
  std::optional<std::string> command;
};

struct AgentSetupReport {
  std::string dir;  // the folder, absolute, without links
  std::string command;
  std::vector<std::string> lines;
  std::vector<std::string> written;  // relative to the folder
  std::vector<AgentFileKept> kept;   // in the order of the lines
};

// {"dir", "command", "lines", "written", "kept": [{"file", "why",
// "command"?}]}.
nlohmann::ordered_json agent_setup_report_json(const AgentSetupReport& report);

// True when a folder is a registered workspace.
using IsRegisteredWorkspace = std::function<bool(const std::filesystem::path&)>;

// The whole operation; stops at the first error (`dev_folder_missing`,
// `dev_mcp_json_invalid`, or `Io` for a file that can't be written).
core::Result<AgentSetupReport> write_agent_setup(const std::filesystem::path& folder, const AgentSetupOptions& options,
                                                 const IsRegisteredWorkspace& is_registered);

struct SkillFileOutcome {
  std::string line;
  std::optional<std::string> written;
  std::optional<AgentFileKept> kept;
};

// Writes `content` at `relative` in `folder` unless the file holds it
// already, or differs and `force` is off.
core::Result<SkillFileOutcome> write_skill_file(const std::filesystem::path& folder, std::string_view relative,
                                                std::string_view content, bool force);

// The two skill files' whole texts (front matter and body).
std::string varu_dev_skill();
std::string varu_dev_workspace_skill();

// The marked section of `AGENTS.md`, ending in a line feed.
std::string agents_md_section();

// Every line that begins with "#" gets one more "#".
std::string demote_headings(std::string_view text);

// The folder holding `varu-dev.yml`, walking up at most five folders and
// stopping at a `.git`; none when there is none.
std::optional<std::filesystem::path> find_workspace_root(const std::filesystem::path& folder);

}  // namespace varu::dev
