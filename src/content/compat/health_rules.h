// The health rules: whether the mods that load in an instance load
// together. Every declared dependency must be provided (by a mod or by the
// game, Java and the loader) at a version the dependent accepts, no mod may
// be there that another declares it breaks, no two files may carry the same
// mod, and no two may be marked incompatible on Modrinth. Declared
// conflicts only warn. Pure computations over records in memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "content/content/health_snapshot.h"
#include "content/resolve/problem.h"
#include "content/resolve/why.h"

namespace varu::content {

// One finding, recorded for the installed item `item`.
struct HealthProblem {
  Conflict conflict;
  std::size_t item = 0;
  bool operator==(const HealthProblem&) const = default;
};

struct HealthReport {
  // The target and one installed item per mod that loads (its display name,
  // declarations, link and incompatible records); no mods, so the reasons of
  // the resolver read it as they read their own problems.
  ResolveProblem problem;
  std::vector<std::string> files;       // per item: its file name
  std::vector<HealthProblem> problems;  // in the order found
  std::vector<Why> warnings;            // declared conflicts, no repeats
  std::vector<HealthMod> turned_off;    // empty until set
};

// The rules over `mods` (the mods that load, in their order), for each mod
// in turn: its breaks and conflicts against every other mod, its
// dependencies, then the later files with its own id; after those, every
// pair marked incompatible on Modrinth (recorded for the earlier one).
HealthReport health_rules(const GameTarget& target, std::vector<HealthMod> mods);

// `report` with its turned-off mods replaced by `turned_off`.
HealthReport health_report_set_turned_off(HealthReport report, std::vector<HealthMod> turned_off);

// Which turned-off mod would provide `relation`: the first that satisfies
// it, else the first providing its id at a version it refuses, else none
// (the index is then the number of turned-off mods).
struct TurnedOffProvider {
  enum class Status : std::uint8_t { Satisfied, Unfit, Absent };
  std::size_t index = 0;
  Status status = Status::Absent;
  bool operator==(const TurnedOffProvider&) const = default;
};
TurnedOffProvider dependency_provider(const HealthReport& report, const Relation& relation);

// The reason of one problem of `report`: a dependency nothing provides
// becomes "needsTurnedOff" when a turned-off mod would serve it, or "needs"
// with that mod's version when it only refuses it; two files of one mod are
// "sameMod" (the recorded item's own id); everything else is the resolver's
// own reason.
Why health_problem(const HealthReport& report, const HealthProblem& problem);

}  // namespace varu::content
