// The checks before every launch of an installed instance: ask upstream,
// within one bound of 5 seconds for all four questions together, whether what
// the install came from has changed: the game's version document, the Fabric
// or Quilt loader profile, the managed Java runtime and the security rules.
// An upstream that is slow or fails never blocks the launch. What a change
// leads to (the update through the install task) is the launch's
// (`ensure_install_current` in launch/).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoints.h"
#include "core/error.h"
#include "core/http/factories.h"
#include "game/java/runtime_sources.h"
#include "game/prelaunch/prepared_game.h"

namespace varu::game {

inline constexpr std::chrono::seconds kUpstreamCheckBound{5};

// Where the upstream checks ask, shared with the checks that outlive a
// timed-out call.
struct UpstreamSources {
  std::shared_ptr<const core::Http> http;
  core::Endpoints endpoints = core::Endpoints::process();  // metadata, Fabric and Quilt
  java::JavaSourceUrls java = java::JavaSourceUrls::defaults();
};

// The library swaps the security rules would make on a version's libraries,
// for the confirmation of required fixes; left empty, the install's own swap
// step (`apply_security_libraries`).
using VersionLibrarySwaps =
    std::function<std::vector<AppliedLibrary>(const VersionJson& version, std::span<const SecurityRule* const> rules)>;

struct PrelaunchContext {
  std::shared_ptr<Game> game;
  java::ProbeCache* probes = nullptr;
  UpstreamSources upstream;
  VersionLibrarySwaps swaps;
};

// One check: nothing (unchanged), a change text, or its failure.
using CheckResult = core::Result<std::optional<std::string>>;

struct UpdateOutcome {
  enum class Kind { Current, Changed, Unchecked };
  Kind kind = Kind::Current;
  std::string text;  // the joined changes, or the reason the install went unchecked
  bool operator==(const UpdateOutcome&) const = default;
};

// The outcome of the four checks in the order version, loader, Java, rules;
// a check without a result (it didn't answer in time) makes the whole
// outcome unchecked, "no answer within 5 s".
UpdateOutcome combine_checks(std::span<const std::optional<CheckResult>> results);

// The one-line text of an error in the check and update messages: a coded
// error's message, else the diagnostic text.
std::string error_display(const core::CoreError& error);

// First 8 bytes of a digest text when that cuts at a character boundary;
// the whole text otherwise.
std::string short_sha1(std::string_view sha1);

// "Varu's security rules ({} -> {})", each list joined with ", " or "none".
std::string rules_change_text(std::span<const std::string> recorded, std::span<const std::string> current);

// The four checks, each on its own (blocking) and for the tests.
CheckResult check_version_json(const UpstreamSources& up, const InstanceConfig& config, const InstallStamp& stamp,
                               const core::async::CancelToken& cancel);
CheckResult check_loader_profile(const UpstreamSources& up, const InstanceConfig& config, const InstallStamp& stamp);
CheckResult check_java_runtime(const UpstreamSources& up, const core::Paths& paths, const PreparedGame& prepared);
CheckResult check_security_rules(const Game& game, const InstanceConfig& config, const InstallStamp& stamp);

// Runs the four checks at once and waits at most `bound` for all of them;
// checks still running then are told to stop and left behind.
UpdateOutcome run_upstream_checks(const PrelaunchContext& ctx, const InstanceConfig& config,
                                  const PreparedGame& prepared, std::chrono::milliseconds bound = kUpstreamCheckBound);

}  // namespace varu::game
