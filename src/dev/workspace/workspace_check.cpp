#include "dev/workspace/workspace_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <variant>

#include "core/command_error.h"
#include "core/util/utf8.h"
#include "dev/manifest/env_files.h"
#include "dev/manifest/manifest_load.h"
#include "dev/manifest/server_resolution.h"
#include "dev/manifest/share_section.h"
#include "dev/records/yaml_events.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Fills a position map from the reader's events: a stack of the open
// sequences and mappings, each knowing the path of the value that comes
// next in it.
class PositionRecorder {
 public:
  explicit PositionRecorder(PositionMap& map) : map_(map) {}

  void on(const YamlEvent& e) {
    switch (e.kind) {
      case YamlEventKind::Scalar: scalar(e.mark, e.value); break;
      case YamlEventKind::Alias:
        record(next_path(), e.mark);
        done();
        break;
      case YamlEventKind::SequenceStart: open(e.mark, true); break;
      case YamlEventKind::MappingStart: open(e.mark, false); break;
      case YamlEventKind::SequenceEnd:
      case YamlEventKind::MappingEnd: close(); break;
      default: break;
    }
  }

 private:
  struct Frame {
    bool sequence = false;
    std::string path;
    std::size_t next = 0;
    std::optional<std::string> key;
  };

  static std::string joined(const std::string& prefix, std::string_view key) {
    return prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
  }

  std::string next_path() const {
    if (frames_.empty()) return {};
    const Frame& f = frames_.back();
    if (f.sequence) return fmt::format("{}[{}]", f.path, f.next);
    if (f.key) return joined(f.path, *f.key);
    return f.path.empty() ? std::string() : f.path + ".";
  }
  void record(const std::string& path, const YamlMark& mark) {
    map_.emplace(path, TextPosition{mark.line + 1, mark.column + 1});
  }
  void done() {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (f.sequence) ++f.next;
    else f.key.reset();
  }
  void scalar(const YamlMark& mark, std::string_view value) {
    if (!frames_.empty() && !frames_.back().sequence && !frames_.back().key) {
      Frame& f = frames_.back();
      record(joined(f.path, value), mark);
      f.key = std::string(value);
      return;
    }
    record(next_path(), mark);
    done();
  }
  void open(const YamlMark& mark, bool sequence) {
    std::string path = next_path();
    record(path, mark);
    frames_.push_back(Frame{.sequence = sequence, .path = std::move(path)});
  }
  void close() {
    if (!frames_.empty()) frames_.pop_back();
    done();
  }

  PositionMap& map_;
  std::vector<Frame> frames_;
};

struct SyntaxError {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string message;
};

// Reads every document: the first one into the map, the others for their
// syntax only. The reader's bounds (depth, aliases) end it as a syntax
// error does.
std::optional<SyntaxError> read_positions(std::string_view text, PositionMap& map) {
  YamlEvents events(text);
  PositionRecorder recorder(map);
  int document = -1;
  while (true) {
    auto next = events.next();
    if (const auto* fault = std::get_if<YamlFault>(&next)) {
      std::string message = fault->kind == YamlFault::Kind::Syntax ? fmt::format("not valid YAML: {}", fault->problem)
                                                                   : fault->problem;
      return SyntaxError{fault->mark.line + 1, fault->mark.column + 1, std::move(message)};
    }
    const YamlEvent& e = std::get<YamlEvent>(next);
    if (e.kind == YamlEventKind::StreamEnd) return std::nullopt;
    if (e.kind == YamlEventKind::DocumentStart) ++document;
    if (document == 0) recorder.on(e);
  }
}

// Gives whether something was removed.
bool remove_entry(YamlValue& document, const ValuePath& path) {
  if (path.empty()) return false;
  YamlValue* node = &document;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (const auto* key = std::get_if<std::string>(&path[i])) {
      if (!node->is_object()) return false;
      auto it = node->find(*key);
      if (it == node->end()) return false;
      node = &*it;
    } else {
      const std::size_t index = std::get<std::size_t>(path[i]);
      if (!node->is_array() || index >= node->size()) return false;
      node = &(*node)[index];
    }
  }
  if (const auto* key = std::get_if<std::string>(&path.back())) {
    if (!node->is_object()) return false;
    return node->erase(*key) > 0;
  }
  const std::size_t index = std::get<std::size_t>(path.back());
  if (!node->is_array() || index >= node->size()) return false;
  node->erase(index);
  return true;
}

const YamlValue* node_at(const YamlValue& document, const ValuePath& path) {
  const YamlValue* node = &document;
  for (const auto& segment : path) {
    if (const auto* key = std::get_if<std::string>(&segment)) {
      if (!node->is_object()) return nullptr;
      auto it = node->find(*key);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else {
      const std::size_t index = std::get<std::size_t>(segment);
      if (!node->is_array() || index >= node->size()) return nullptr;
      node = &(*node)[index];
    }
  }
  return node;
}

// The validation's message, none when the document validates.
std::optional<std::string> validation_message(const fs::path& name, const YamlValue& document) {
  auto r = validate_manifest(name, document);
  if (r) return std::nullopt;
  return clean_check_message(core::error_user_message(r.error()));
}

std::string without_digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c < '0' || c > '9') out += c;
  return out;
}

ValuePath with(ValuePath path, PathSegment segment) {
  path.push_back(std::move(segment));
  return path;
}

// Where the message sits: the child whose removal makes the document
// valid, else the first whose removal changes the problem, level by level.
ValuePath locate(const fs::path& name, const YamlValue& document, const std::string& message) {
  ValuePath path;
  const std::string plain = without_digits(message);
  while (true) {
    const YamlValue* node = node_at(document, path);
    if (node == nullptr) break;
    std::vector<PathSegment> children;
    if (node->is_object())
      for (auto it = node->begin(); it != node->end(); ++it) children.emplace_back(it.key());
    else if (node->is_array())
      for (std::size_t i = 0; i < node->size(); ++i) children.emplace_back(i);
    std::optional<PathSegment> chosen;
    for (const auto& child : children) {
      YamlValue copy = document;
      remove_entry(copy, with(path, child));
      auto other = validation_message(name, copy);
      if (!other) {
        chosen = child;
        break;
      }
      if (!chosen && without_digits(*other) != plain && other->find("missing field") == std::string::npos)
        chosen = child;
    }
    if (!chosen) break;
    path.push_back(std::move(*chosen));
  }
  return path;
}

// The path of the reduced document in the indices of the caller's text:
// each list element taken away earlier moves the later ones back up.
ValuePath in_text_indices(ValuePath path, const std::vector<ValuePath>& removals) {
  for (auto r = removals.rbegin(); r != removals.rend(); ++r) {
    const auto* taken = std::get_if<std::size_t>(&r->back());
    if (taken == nullptr || path.size() < r->size()) continue;
    if (!std::equal(r->begin(), r->end() - 1, path.begin())) continue;
    auto& at = path[r->size() - 1];
    if (auto* index = std::get_if<std::size_t>(&at); index && *index >= *taken) ++*index;
  }
  return path;
}

bool overlaps(const ValuePath& a, const ValuePath& b) {
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

void push_check_problem(const PositionMap& map, std::vector<CheckProblem>& list, std::optional<std::string> path,
                        std::string message) {
  auto [line, column] = position_for_path(map, path ? *path : std::string());
  list.push_back(CheckProblem{.line = line, .column = column, .path = std::move(path), .message = std::move(message)});
}

void sort_problems(std::vector<CheckProblem>& problems) {
  std::stable_sort(problems.begin(), problems.end(), [](const CheckProblem& a, const CheckProblem& b) {
    const auto key = [](const CheckProblem& p) {
      return std::make_tuple(p.line == 0, p.line, p.column.has_value(), p.column.value_or(0));
    };
    return key(a) < key(b);
  });
}

CheckReport failed(std::vector<CheckProblem> problems) {
  CheckReport r;
  r.problems = std::move(problems);
  return r;
}

void folder_warnings(const PositionMap& map, const YamlValue& document, const LoadedWorkspace& loaded,
                     const std::vector<WorkspaceLink>& servers, const std::string& root_text, CheckReport& report) {
  const WorkspaceManifest& m = loaded.manifest;
  const fs::path root(root_text);
  std::set<std::string> found;
  for (const auto& s : servers) found.insert(s.server_id);
  auto& w = report.warnings;
  const auto warn = [&](std::string path, std::string message) {
    push_check_problem(map, w, std::move(path), std::move(message));
  };
  std::error_code ec;
  if (servers.empty())
    warn("servers", fmt::format("no server found in {}: servers.discover and servers.list match no folder", root_text));
  for (std::size_t i = 0; i < m.servers.list.size(); ++i) {
    const auto& entry = m.servers.list[i];
    if (!fs::is_directory(root / entry.path, ec))
      warn(fmt::format("servers.list[{}].path", i), fmt::format("{} isn't a folder", entry.path));
  }
  if (!servers.empty()) {
    for (const auto& [name, profile] : m.profiles) {
      const YamlValue* written = node_at(document, {std::string("profiles"), name});
      const bool as_list = written != nullptr && written->is_array();
      for (std::size_t j = 0; j < profile.servers.size(); ++j) {
        const std::string& id = profile.servers[j];
        if (found.contains(id)) continue;
        warn(as_list ? fmt::format("profiles.{}[{}]", name, j) : fmt::format("profiles.{}.servers[{}]", name, j),
             fmt::format("the profile {} names {}, which isn't one of the servers found", name, id));
      }
    }
    for (const auto& [key, override_settings] : m.overrides)
      if (!found.contains(key)) warn(fmt::format("overrides.{}", key), fmt::format("{} isn't one of the servers found", key));
    if (m.join && m.join->via && !found.contains(*m.join->via))
      warn("join.via", fmt::format("{} isn't one of the servers found", *m.join->via));
  }
  if (m.clients) {
    for (std::size_t i = 0; i < m.clients->mods.size(); ++i) {
      const auto& mod = m.clients->mods[i];
      if (mod.kind != ClientModSpec::Kind::Path) continue;
      std::string tested = mod.value;
      if (const auto mc = tested.find("{mc}"); mc != std::string::npos) {
        tested.resize(mc);
        const auto slash = tested.rfind('/');
        tested.resize(slash == std::string::npos ? 0 : slash);
      }
      const fs::path at = tested.empty() ? root : root / tested;
      if (!fs::exists(at, ec))
        warn(fmt::format("clients.mods[{}]", i),
             fmt::format("{} isn't there: this workspace's test clients won't start without it",
                         core::utf8_lossy(at.native())));
    }
  }
  if (m.share) {
    const std::string var = share_token_env_name(*m.share);
    const bool declared = std::any_of(m.settings.begin(), m.settings.end(),
                                      [&](const SettingSpec& s) { return s.key == var; });
    const auto env = read_env_files(root, m.env_files);
    const auto value = env.find(var);
    const bool set = value != env.end() && !core::trim_unicode(value->second).empty();
    if (!declared && !set) {
      std::string files;
      for (const auto& f : m.env_files) files += (files.empty() ? "" : ", ") + f;
      if (files.empty()) files = "no env file (env_files)";
      warn(m.share->token_env ? "share.token_env" : "share.relay",
           fmt::format("{} isn't set in {}: sharing needs the relay's token there", var, files));
    }
  }
}

}  // namespace

std::string path_text(const ValuePath& path) {
  std::string out;
  for (const auto& segment : path) {
    if (const auto* key = std::get_if<std::string>(&segment)) out = out.empty() ? *key : fmt::format("{}.{}", out, *key);
    else out = fmt::format("{}[{}]", out, std::get<std::size_t>(segment));
  }
  return out;
}

std::pair<std::uint32_t, std::optional<std::uint32_t>> position_for_path(const PositionMap& map, std::string_view path) {
  std::string at(path);
  while (true) {
    if (auto it = map.find(at); it != map.end()) return {it->second.line, it->second.column};
    const auto cut = at.find_last_of(".[");
    if (cut == std::string::npos) return {0, std::nullopt};
    at.resize(cut);
  }
}

std::string clean_check_message(std::string_view message) {
  const std::string file(kManifestFile);
  const std::string invalid = file + " isn't valid: ";
  const std::string colon = file + ": ";
  if (message.starts_with(invalid)) message.remove_prefix(invalid.size());
  if (message.starts_with(colon)) message.remove_prefix(colon.size());
  while (message.ends_with('.')) message.remove_suffix(1);
  return std::string(message);
}

PositionMap record_positions(std::string_view text) {
  PositionMap map;
  (void)read_positions(text, map);
  return map;
}

CheckReport run_workspace_check(std::string_view text, const std::optional<std::string>& root) {
  PositionMap map;
  if (auto syntax = read_positions(text, map))
    return failed({CheckProblem{.line = syntax->line,
                                .column = syntax->column,
                                .message = std::move(syntax->message)}});

  auto value = read_yaml_value(text, kManifestFile);
  if (!value) return failed({CheckProblem{.message = clean_check_message(core::error_user_message(value.error()))}});

  const fs::path name = root ? fs::path(*root) : fs::path("workspace");
  YamlValue document = *value;
  std::vector<CheckProblem> problems;
  std::vector<ValuePath> reported;  // in the text's indices
  std::vector<ValuePath> removals;  // each in the document it was taken from
  while (auto message = validation_message(name, document)) {
    const ValuePath path = locate(name, document, *message);
    const ValuePath in_text = in_text_indices(path, removals);
    ValuePath take;
    if (std::any_of(reported.begin(), reported.end(), [&](const ValuePath& r) { return overlaps(r, in_text); })) {
      if (path.size() < 2) break;
      take.assign(path.begin(), path.end() - 1);
    } else {
      const std::string where = path_text(in_text);
      push_check_problem(map, problems, where.empty() ? std::nullopt : std::optional<std::string>(where), *message);
      reported.push_back(in_text);
      if (path.empty() || problems.size() == kMaxCheckProblems) break;
      take = path;
    }
    if (!remove_entry(document, take)) break;
    removals.push_back(std::move(take));
  }
  if (!problems.empty()) {
    sort_problems(problems);
    return failed(std::move(problems));
  }

  CheckReport report;
  report.ok = true;
  std::error_code ec;
  if (!root || !fs::is_directory(*root, ec)) return report;
  auto loaded = validate_manifest(*root, *value);
  if (!loaded) return report;  // validated above
  auto servers = check_workspace(*loaded);
  if (!servers) {
    std::vector<CheckProblem> one;
    push_check_problem(map, one, "servers", clean_check_message(core::error_user_message(servers.error())));
    return failed(std::move(one));
  }
  folder_warnings(map, *value, *loaded, *servers, *root, report);
  for (const auto& s : *servers) report.servers.push_back(s.server_id);
  return report;
}

void write_check_problem(nlohmann::ordered_json& out, std::string_view key, const std::vector<CheckProblem>& problems) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : problems) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    if (p.column) o["column"] = *p.column;
    o["line"] = p.line;
    o["message"] = p.message;
    if (p.path) o["path"] = *p.path;
    list.push_back(std::move(o));
  }
  out[std::string(key)] = std::move(list);
}

nlohmann::ordered_json check_report_json(const CheckReport& report) {
  nlohmann::ordered_json out{{"ok", report.ok}};
  write_check_problem(out, "problems", report.problems);
  out["servers"] = report.servers;
  write_check_problem(out, "warnings", report.warnings);
  return out;
}

}  // namespace varu::dev
