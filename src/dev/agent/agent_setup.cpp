/*
 * Sets a project folder up for a coding agent: a server entry in .mcp.json, two skill files and,
 * if asked, a marked section in AGENTS.md. Each step compares what is there with what it would
 * write, and leaves differing content of the user's alone unless force is on. Writes go through
 * write_in_folder, which turns expected refusals into outcomes; write_agent_setup gathers these
 * into one report. Other errors end the run at that step, with the files of earlier steps already
 * written.
 */
#include "dev/agent/agent_setup.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

#include "core/json/document.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "dev/agent/agent_skills.h"
#include "dev/records/project_files.h"

namespace varu::dev {

namespace fs = std::filesystem;
using core::CoreError;
using core::fail;

namespace {

constexpr std::string_view kServer = "varu-dev";
// Both markers are searched for byte by byte in existing files. With either text changed, sections
// written earlier are no longer recognised and a second one is appended.
constexpr std::string_view kStartMarker =
    "<!-- varu-dev: start (written by `varu dev agent-setup --agents-md`; `--force` rewrites it) -->";
constexpr std::string_view kEndMarker = "<!-- varu-dev: end -->";
constexpr std::string_view kDevSkillPath = ".claude/skills/varu-dev/SKILL.md";
constexpr std::string_view kWorkspaceSkillPath = ".claude/skills/varu-dev-workspace/SKILL.md";

// A file's bytes, none when it is missing, and whether they are UTF-8 text.
struct FileText {
  // Empty optional for a missing file, in which case text is false as well; check bytes before
  // taking a false text to mean binary content.
  std::optional<std::string> bytes;
  bool text = false;
};

// What one step did. The line is there in every case, and at most one of written, kept and refused
// is set; none of them means the file was already as wanted.
struct SkillFileOutcome {
  std::string line;
  std::optional<std::string> written;
  std::optional<AgentFileKept> kept;
  std::optional<AgentFileRefused> refused;
};

core::Result<FileText> read_file_text(const ProjectFolder& dir, std::string_view relative) {
  auto bytes = dir.read(relative);
  if (!bytes) return fail(std::move(bytes).error());
  // Worked out before the bytes are moved into the result below.
  const bool text = *bytes && core::utf8_valid(**bytes);
  return FileText{std::move(*bytes), text};
}

// Name and description go into the YAML front matter unescaped, so they must be valid there as
// they stand.
std::string skill_file(std::string_view name, std::string_view description, std::string_view body) {
  return fmt::format("---\nname: {}\ndescription: {}\n---\n\n{}", name, description, body);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Steps back over UTF-8 continuation bytes to the start of the last character. For the
    // ideographic space, bytes E3 80 80, it goes from index 2 to 0 of those three, and all three
    // are removed together.
    std::size_t at = s.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    core::Utf8Step step = core::utf8_decode_at(s, at);
    // A malformed ending stops the trimming, so such bytes are kept.
    if (!step.ok || !core::unicode_space(step.code_point)) break;
    s.remove_suffix(s.size() - at);
  }
  return s;
}

// All problems with the content of .mcp.json share this one code; the message is for the user and
// the detail carries the parser's own words.
CoreError mcp_invalid(std::string message, std::optional<std::string> detail = std::nullopt) {
  return CoreError::area("dev_mcp_json_invalid", std::move(message), {}, std::move(detail));
}

// The outcome of a link out of the folder, to `to`, that was left as it is.
SkillFileOutcome left_out(std::string_view relative, const std::string& to) {
  std::error_code ec;
  // Decides both the wording and the reason code: writing through the link is suggested only when
  // something exists at its end.
  const bool nowhere = !fs::exists(to, ec);
  return SkillFileOutcome{
      nowhere ? fmt::format("{} is a link to {}, outside the folder, where nothing is: left as it is", relative, to)
              : fmt::format("{} is a link to {}, outside the folder: left as it is (--through-links writes through it)",
                            relative, to),
      std::nullopt, AgentFileKept{std::string(relative), nowhere ? "leads_nowhere" : "leads_out", std::nullopt, to}};
}

// Where a file that is a link out of `dir` leads, for the report of one
// left as it is (nothing is written either way): none for a file inside.
std::optional<std::string> leads_out_of(const fs::path& dir, std::string_view relative) {
  std::error_code ec;
  const fs::path path = dir / relative;
  // Looking at the file alone isn't enough: with .claude itself a link, SKILL.md is a plain file
  // but its parent's canonical path differs. The comparison relies on dir being canonical already.
  if (!fs::is_symlink(path, ec) && fs::canonical(path.parent_path(), ec) == path.parent_path()) return std::nullopt;
  // The weak form accepts a path whose last parts don't exist, so a link to a missing file can
  // still be followed.
  const fs::path to = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  // From /p, the target /p/x gives "x" and is inside, while /q/x gives "../q/x" and is outside.
  // Whole components are compared, so a name such as "..x" isn't mistaken for a way out.
  const fs::path rel = to.lexically_relative(dir);
  if (!rel.empty() && *rel.begin() != "..") return std::nullopt;
  return to.string();
}

// A file left as it is: said as a link out when it is one and may not be
// written through, else as `kept`.
SkillFileOutcome left(const fs::path& dir, std::string_view relative, bool through_links, SkillFileOutcome kept) {
  // Once links may be written through, where the file leads is no longer the reason it was kept,
  // so the caller's own outcome stands.
  if (!through_links)
    if (auto to = leads_out_of(dir, relative)) return left_out(relative, *to);
  return kept;
}

// Looks through the error's parameters for one with this name that holds a string; a value of
// another type is passed over.
std::optional<std::string> text_param(const core::AreaError& area, std::string_view name) {
  for (const core::Param& p : area.said.params)
    if (p.name == name)
      if (const auto* text = std::get_if<std::string>(&p.value)) return *text;
  return std::nullopt;
}

// Writes `relative` in the folder `dir` (`whole`: the bytes replace the
// file, not an edit of it); a link out of it that may not be written
// through is the outcome `left_out` (the link said), one whose file out of
// it the user hasn't confirmed replacing whole is kept, and a file of
// another user is refused: outcomes, not errors.
core::Result<SkillFileOutcome> write_in_folder(const ProjectFolder& dir, std::string_view relative,
                                               std::string_view bytes, const AgentSetupOptions& options, bool whole,
                                               SkillFileOutcome done) {
  auto written =
      dir.write(relative, bytes,
                {.through_links = options.through_links, .whole = whole, .replace_outside = options.replace_outside});
  // `done` is prepared by the caller beforehand and is returned only if the write succeeded.
  if (written) return done;
  const auto* area = written.error().get<core::AreaError>();
  // Errors of another kind carry no code to sort by and go up unchanged, as do area errors whose
  // code isn't matched below.
  if (!area) return fail(std::move(written).error());
  const std::string& code = area->said.code;
  const std::string to = text_param(*area, "leadsTo").value_or("");
  if (code == "dev_link_leads_out_of_project" || code == "dev_link_leads_out_to_nothing") return left_out(relative, to);
  if (code == "dev_replace_outside_unconfirmed") {
    return SkillFileOutcome{
        fmt::format("{} is a link to {}, outside the folder, which --force would replace whole: left as it is until "
                    "you confirm replacing that file",
                    relative, to),
        std::nullopt, AgentFileKept{std::string(relative), "replace_outside", std::nullopt, to}};
  }
  if (code == "dev_project_file_of_another_user") {
    // The error's own English text becomes the report line, and an owner that isn't given is shown
    // as "?".
    return SkillFileOutcome{area->said.english, std::nullopt, std::nullopt,
                            AgentFileRefused{std::string(relative), text_param(*area, "owner").value_or("?"),
                                             text_param(*area, "leadsTo")}};
  }
  return fail(std::move(written).error());
}

nlohmann::ordered_json server_entry(const std::string& command) {
  // The three argument strings become a JSON array, since they aren't key and value pairs.
  return nlohmann::ordered_json{{"command", command}, {"args", {"dev", "mcp", "--stdio"}}};
}

// The `.mcp.json` step: its report line, and whether it was written.
core::Result<SkillFileOutcome> set_up_mcp_json(const ProjectFolder& dir, const AgentSetupOptions& options) {
  const fs::path path = dir.path() / ".mcp.json";
  const FileText file = VARU_TRY(read_file_text(dir, ".mcp.json"));
  // A missing or blank file starts from this empty object. The type keeps its keys sorted, so a
  // rewritten file has them in alphabetical order whatever order they had before.
  nlohmann::json doc = nlohmann::json::object();
  if (file.bytes && !file.text)
    return fail(mcp_invalid(fmt::format("{} isn't valid JSON: fix it or move it away first.", path.string()),
                            "the file isn't UTF-8 text"));
  if (file.bytes && !core::trim_unicode(*file.bytes).empty()) {
    auto parsed = core::json::Document::parse(*file.bytes);
    if (!parsed)
      return fail(mcp_invalid(fmt::format("{} isn't valid JSON: fix it or move it away first.", path.string()),
                              parsed.error().text()));
    auto value = parsed->root().to_json(core::json::Duplicates::LastWins);
    if (!value)
      return fail(mcp_invalid(fmt::format("{} isn't valid JSON: fix it or move it away first.", path.string()),
                              value.error().text()));
    doc = nlohmann::json(*value);
  }
  if (!doc.is_object()) return fail(mcp_invalid(fmt::format("{} isn't a JSON object.", path.string())));
  // Added only when absent: a present mcpServers of another type, null included, is reported as an
  // error and not overwritten.
  if (!doc.contains("mcpServers")) doc["mcpServers"] = nlohmann::json::object();
  nlohmann::json& servers = doc["mcpServers"];
  if (!servers.is_object()) return fail(mcp_invalid(fmt::format("{}: mcpServers isn't an object.", path.string())));

  // Converted to the plain json type so that it compares with the parsed entry whatever the key
  // order.
  const nlohmann::json entry(server_entry(options.command));
  const std::string key(kServer);
  if (servers.contains(key)) {
    const nlohmann::json& current = servers[key];
    // The whole entry has to match. One with the same command and an extra "env" key counts as the
    // user's own: kept without force, and replaced entirely, "env" included, with it.
    if (current == entry)
      return SkillFileOutcome{fmt::format(".mcp.json already runs {} ({} dev mcp --stdio)", kServer, options.command)};
    if (!options.force) {
      // The existing command is shown so the user knows what force would replace; an entry that
      // isn't an object, or whose command isn't a string, shows "?".
      const nlohmann::json* command = current.is_object() && current.contains("command") ? &current["command"] : nullptr;
      const std::string shown = command && command->is_string() ? command->get<std::string>() : "?";
      return left(
          dir.path(), ".mcp.json", options.through_links,
          SkillFileOutcome{fmt::format(".mcp.json keeps its own {} entry ({}): --force replaces it", kServer, shown),
                           std::nullopt, AgentFileKept{".mcp.json", "own_entry", shown}});
    }
  }
  servers[key] = entry;
  // Passed as an edit, not a whole replacement, because the other servers and keys of the document
  // are carried over.
  return write_in_folder(
      dir, ".mcp.json", doc.dump(2) + "\n", options, false,
      SkillFileOutcome{fmt::format(".mcp.json runs {}: {} dev mcp --stdio (restart the agent's session to load it)",
                                   kServer, options.command),
                       ".mcp.json"});
}

SkillFileOutcome section_kept(std::string_view name) {
  return SkillFileOutcome{fmt::format("{}'s varu-dev section differs: --force rewrites it", name), std::nullopt,
                          AgentFileKept{std::string(name), "section_differs", std::nullopt}};
}

// The `AGENTS.md` step.
core::Result<SkillFileOutcome> set_up_agents_md(const ProjectFolder& dir, const AgentSetupOptions& options) {
  constexpr std::string_view kName = "AGENTS.md";
  const bool force = options.force;
  const bool through_links = options.through_links;
  const std::string section = agents_md_section();
  FileText file = VARU_TRY(read_file_text(dir, kName));
  // A file that isn't UTF-8 counts as differing; with force it is worked on
  // as bytes (the markers are ASCII), so nothing else in it is lost.
  const bool readable = !file.bytes || file.text;
  if (!readable && !force) return left(dir.path(), kName, through_links, section_kept(kName));
  const std::string text = file.bytes ? std::move(*file.bytes) : std::string();

  std::string next;
  const std::size_t start = text.find(kStartMarker);
  const std::size_t end = text.find(kEndMarker);
  if (start != std::string::npos && end != std::string::npos && start < end) {
    // The section text ends with a newline after its end marker, so that newline belongs to the
    // old section too. Without this step an unchanged section would never compare equal, and each
    // rewrite would add a blank line.
    std::size_t stop = end + kEndMarker.size();
    if (stop < text.size() && text[stop] == '\n') ++stop;
    const std::string_view old = std::string_view(text).substr(start, stop - start);
    if (old == section && readable) return SkillFileOutcome{fmt::format("{} already has the varu-dev section", kName)};
    if (!force) return left(dir.path(), kName, through_links, section_kept(kName));
    // Only the marked span changes; the text before and after it is copied as it was.
    next = text.substr(0, start) + section + text.substr(stop);
  } else if (!core::trim_unicode(text).empty()) {
    // Adding a section to a file that has none needs no force. Trailing space is cut first so that
    // exactly one blank line separates the two: "Notes\n\n\n" becomes "Notes\n\n" and then the
    // section.
    next = std::string(trim_end(text)) + "\n\n" + section;
  } else {
    next = section;
  }
  return write_in_folder(dir, kName, next, options, false,
                         SkillFileOutcome{fmt::format("wrote the varu-dev section of {}", kName), std::string(kName)});
}

// Writes `content` at `relative` in the folder unless the file holds it
// already, or differs and `force` is off, or is a link out of the folder
// and `through_links` is off.
core::Result<SkillFileOutcome> write_skill_file(const ProjectFolder& folder, std::string_view relative,
                                                std::string_view content, const AgentSetupOptions& options) {
  // A file that can't be read, or isn't UTF-8 text, counts as differing.
  auto file = read_file_text(folder, relative);
  // A failed read counts as an existing file, so without force it is left alone; with force the
  // write is tried and gives its own result.
  const bool exists = !file || file->bytes;
  // A true text implies that bytes is set, which makes the second dereference valid.
  if (file && file->text && *file->bytes == content)
    return SkillFileOutcome{fmt::format("{} is already there", relative)};
  if (exists && !options.force)
    return left(folder.path(), relative, options.through_links,
                SkillFileOutcome{fmt::format("{} exists and differs: --force replaces it", relative), std::nullopt,
                                 AgentFileKept{std::string(relative), "differs", std::nullopt}});
  // Unlike the other two steps this replaces the whole file, so a link out of the folder can also
  // need the replace_outside confirmation.
  return write_in_folder(folder, relative, content, options, true,
                         SkillFileOutcome{fmt::format("wrote {}", relative), std::string(relative)});
}

}  // namespace

nlohmann::ordered_json agent_setup_report_json(const AgentSetupReport& r) {
  // Both lists are present even when empty, while the optional keys inside an entry are left out
  // instead of being written as null.
  auto kept = nlohmann::ordered_json::array();
  for (const AgentFileKept& k : r.kept) {
    nlohmann::ordered_json one{{"file", k.file}, {"why", k.why}};
    if (k.command) one["command"] = *k.command;
    if (k.leads_to) one["leadsTo"] = *k.leads_to;
    kept.push_back(std::move(one));
  }
  auto refused = nlohmann::ordered_json::array();
  for (const AgentFileRefused& f : r.refused) {
    nlohmann::ordered_json one{{"file", f.file}, {"owner", f.owner}};
    if (f.leads_to) one["leadsTo"] = *f.leads_to;
    refused.push_back(std::move(one));
  }
  return nlohmann::ordered_json{{"dir", r.dir},         {"command", r.command},    {"lines", r.lines},
                                {"written", r.written}, {"kept", std::move(kept)}, {"refused", std::move(refused)}};
}

std::string varu_dev_skill() { return skill_file(skills::kDevName, skills::kDevDescription, skills::kDevBody); }

std::string varu_dev_workspace_skill() {
  return skill_file(skills::kWorkspaceName, skills::kWorkspaceDescription, skills::kWorkspaceBody);
}

// Puts one more # on each line that starts with one, so the skill texts sit below the section's
// own heading: "# A\ntext\n## B" becomes "## A\ntext\n### B".
std::string demote_headings(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t at = 0;
  while (true) {
    const std::size_t lf = text.find('\n', at);
    const std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (line.starts_with('#')) out += '#';
    out.append(line);
    // Leaving before the newline is added keeps the ending as it was: text without a final newline
    // gets none, and text with one keeps just that one.
    if (lf == std::string_view::npos) break;
    out += '\n';
    at = lf + 1;
  }
  return out;
}

// Must give the same text on every call, because set_up_agents_md compares it byte for byte with
// the section found in the file.
std::string agents_md_section() {
  std::string s;
  s.append(kStartMarker).append("\n");
  s.append("## Minecraft dev servers: the Varu Launcher\n\n");
  s.append(
      "The dev servers run in the Varu Launcher's dev host, driven by its CLI (`varu dev …`) or its MCP server `varu-dev` "
      "(stdio: `varu dev mcp --stdio`, in your agent's MCP configuration).\n\n");
  // Trimming each body and then adding fixed newlines keeps the spacing the same however the skill
  // text ends.
  s.append(trim_end(demote_headings(skills::kDevBody))).append("\n\n");
  s.append(trim_end(demote_headings(skills::kWorkspaceBody))).append("\n");
  s.append(kEndMarker).append("\n");
  return s;
}

std::optional<fs::path> find_workspace_root(const fs::path& folder) {
  fs::path at = folder;
  // Looks at the folder and at most four of its parents: from /a/b/c/d/e/f it gets as far as /a/b.
  for (int i = 0; i < 5; ++i) {
    std::error_code ec;
    // Tested before .git, so a workspace file at the top of a repository is still found.
    if (fs::is_regular_file(at / "varu-dev.yml", ec)) return at;
    // A repository's top is the limit of the search. symlink_status doesn't follow links, so .git
    // counts as a folder, a file or even a dangling link.
    if (fs::exists(fs::symlink_status(at / ".git", ec))) return std::nullopt;
    // The file system root is its own parent, and a bare relative name has none; both end the
    // search.
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
  return std::nullopt;
}

core::Result<AgentSetupReport> write_agent_setup(const fs::path& folder, const AgentSetupOptions& options,
                                                 const IsRegisteredWorkspace& is_registered) {
  const ProjectFolder held = VARU_TRY(ProjectFolder::open(folder));
  // Runs ahead of the first write, so a folder the caller turns down is left untouched.
  if (options.check_folder) VARU_TRY_VOID(options.check_folder(held));
  const fs::path& dir = held.path();

  AgentSetupReport report{dir.string(), options.command, {}, {}};
  // Moves one outcome into the report: its line in every case, its file only into the list it
  // belongs to.
  auto take = [&](SkillFileOutcome outcome) {
    report.lines.push_back(std::move(outcome.line));
    if (outcome.written) report.written.push_back(std::move(*outcome.written));
    if (outcome.kept) report.kept.push_back(std::move(*outcome.kept));
    if (outcome.refused) report.refused.push_back(std::move(*outcome.refused));
  };
  take(VARU_TRY(set_up_mcp_json(held, options)));
  take(VARU_TRY(write_skill_file(held, kDevSkillPath, varu_dev_skill(), options)));
  take(VARU_TRY(write_skill_file(held, kWorkspaceSkillPath, varu_dev_workspace_skill(), options)));
  if (options.agents_md) take(VARU_TRY(set_up_agents_md(held, options)));

  // What follows only adds advice to the report and writes nothing. With no is_registered
  // callback, a workspace that was found counts as unregistered, so the hint to add it is given.
  auto root = find_workspace_root(dir);
  if (!root) {
    report.lines.push_back(fmt::format(
        "no {} here yet: `varu dev workspace add {}` finds its servers and proposes one (--save writes it), or ask an "
        "agent to set it up (the varu-dev-workspace skill)",
        "varu-dev.yml", dir.string()));
  } else if (!is_registered || !is_registered(*root)) {
    report.lines.push_back(fmt::format("register the workspace once: varu dev workspace add {}", root->string()));
  }
  return report;
}

}  // namespace varu::dev
