/*
 * Decides from values handed in by the caller whether a launcher counts as test-driven; nothing
 * here reads the environment itself. test_data_folder is the common gate of automation_request and
 * test_lifeline_wanted, while automation_trusted_keys relies on the flag it is given.
 */
#include "app/startup/automation.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace varu::app {

namespace {

// The folder's real path when it exists, else its lexical normal form.
std::filesystem::path real_or_normal(const std::filesystem::path& p) {
  std::error_code ec;
  // Links are resolved in the part that exists and the rest is normalised, so a folder not yet
  // made still gives a usable path.
  auto real = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : real;
}

// The path's parts, without the empty one a trailing separator gives.
std::vector<std::filesystem::path> parts_of(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : p)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Compares whole parts, so /tmp/ab is not inside /tmp/a. The size check refuses equal paths and
// keeps std::equal from reading past the end of the shorter child.
bool strictly_inside(const std::filesystem::path& child, const std::filesystem::path& parent) {
  const auto c = parts_of(child);
  const auto p = parts_of(parent);
  return c.size() > p.size() && std::equal(p.begin(), p.end(), c.begin());
}

}  // namespace

bool test_data_folder(const std::optional<std::string>& launcher_home, const std::optional<std::string>& tmpdir) {
  if (!launcher_home || launcher_home->empty()) return false;
  const std::filesystem::path home(*launcher_home);
  const std::filesystem::path temp(tmpdir && !tmpdir->empty() ? *tmpdir : "/tmp");
  // Absoluteness is tested on the paths as given, because resolving a relative one would make the
  // answer depend on the current directory.
  return home.is_absolute() && temp.is_absolute() && strictly_inside(real_or_normal(home), real_or_normal(temp));
}

AutomationRequest automation_request(const std::vector<std::string>& args,
                                     const std::optional<std::string>& launcher_home,
                                     const std::optional<std::string>& tmpdir) {
  AutomationRequest r;
  r.requested = std::find(args.begin(), args.end(), kAutomationSwitch) != args.end();
  if (!r.requested) return r;
  if (!launcher_home || launcher_home->empty()) {
    r.refusal = "--automation needs VARU_LAUNCHER_HOME set to a test data folder";
    return r;
  }
  if (!test_data_folder(launcher_home, tmpdir))
    r.refusal = "--automation is only for test data folders inside " +
                (tmpdir && !tmpdir->empty() ? *tmpdir : std::string("/tmp")) + ", not " + *launcher_home;
  return r;
}

std::optional<std::vector<core::security::TrustedKey>> automation_trusted_keys(
    bool automation, const std::optional<std::string>& test_key) {
  if (!automation || !test_key) return std::nullopt;
  const std::string_view text = *test_key;
  auto extra = core::security::trusted_keys_from(std::span<const std::string_view>(&text, 1));
  if (extra.empty()) return std::nullopt;
  // The test key is appended to the built-in keys and never replaces them.
  auto keys = core::security::trusted_keys();
  keys.push_back(std::move(extra.front()));
  return keys;
}

bool test_lifeline_wanted(const std::optional<std::string>& lifeline, const std::optional<std::string>& launcher_home,
                          const std::optional<std::string>& tmpdir) {
  return lifeline == "1" && test_data_folder(launcher_home, tmpdir);
}

// Moves kept arguments down over removed ones; `out` never passes `i`, so no argument is
// overwritten before it is read.
int strip_automation_switch(int argc, char** argv) {
  int out = 0;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || argv[i] != kAutomationSwitch) argv[out++] = argv[i];
  // Written only when something was removed, so the slot lies within the first argc entries.
  if (out < argc) argv[out] = nullptr;
  return out;
}

}  // namespace varu::app
