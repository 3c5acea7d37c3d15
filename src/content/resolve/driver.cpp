/*
 * Resolves a request by alternating between gathering data and searching. The driver lists the
 * requested projects, then reads declarations, walks required dependencies and lists the projects
 * they lead to until no new one turns up. Only then does it build a problem and search it in a
 * blocking job, which may widen the candidate windows; widened windows send it back to gathering.
 * What was read or walked is kept by version id across rounds, so a later round only handles
 * versions that are new to a window. Any error, or a cancel, ends the whole call.
 */
#include "content/resolve/driver.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "content/content/declared_remote.h"
#include "content/content/install_plan.h"
#include "content/resolve/search.h"
#include "content/resolve/widen.h"
#include "content/util/accepted_loaders.h"
#include "core/async/join_handle.h"
#include "core/async/runtime.h"
#include "core/async/semaphore.h"

namespace varu::content {

namespace {

// The file of a version whose jar is read: the first primary file, else
// the first; none without files.
const VersionFile* version_primary_file(const Version& version);

namespace async = core::async;

// Without a token the wait has no end of its own.
async::Until until_of(const Cancel& cancel) { return cancel ? async::Until(*cancel) : async::Until::forever(); }

// A cancel keeps its own error kind, so callers can tell it from a job that was abandoned; the
// latter carries the reason, or a stock text when there is none.
core::CoreError wait_failed(async::WaitError error, const std::string& reason) {
  if (error == async::WaitError::Cancelled) return core::CoreError::cancelled();
  return core::CoreError::io_other("blocking task", reason.empty() ? std::string("the task was abandoned") : reason);
}

// Runs `make(i)()` for every i below `count` as blocking jobs, at most
// `limit` at once; every job runs to its end. Results in input order.
template <class R, class Make>
core::Result<std::vector<R>> bounded_jobs(std::size_t count, std::size_t limit, Make make, const Cancel& cancel) {
  const auto until = until_of(cancel);
  async::Semaphore permits(limit);
  std::vector<async::JoinHandle<R>> handles;
  handles.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Waiting for a permit before spawning is what bounds the jobs: with 12 jobs and a limit of 8,
    // the ninth waits here until one finishes. `make(i)` also runs on this thread, so it may read
    // the caller's state, but the job it returns must own what it uses: an early return leaves
    // started jobs running.
    auto permit = permits.acquire(until);
    if (!permit) return std::unexpected(wait_failed(permit.error(), {}));
    handles.push_back(async::spawn_blocking([permit = std::move(*permit), job = make(i)]() mutable -> R {
      R r = job();
      // Freed by the job itself. Joining starts only after the last spawn, so permits held until
      // the join would block the loop above once `count` passes `limit`.
      permit.release();
      return r;
    }));
  }
  std::vector<R> out;
  out.reserve(count);
  for (auto& handle : handles) {
    auto r = handle.join(until);
    if (!r) return std::unexpected(wait_failed(r.error(), handle.abandon_reason()));
    out.push_back(std::move(*r));
  }
  return out;
}

// One search with its outcomes and the widening that follows, as a job
// that owns its problem and sets.
struct Round {
  ResolveProblem problem;
  std::vector<CandidateSet> sets;
  FoundDecisions decisions;
  std::vector<ModOutcome> outcomes;
  std::vector<ReportEntry> report;
  bool changed = false;
};

// The steps build on each other: the outcomes need the decisions, and the widening needs both. The
// report is made only for a round whose answer will be returned, either because no window changed
// or because no further search is allowed.
Round run_round(Round round, bool last) {
  round.decisions = search_mod_set(round.problem);
  round.outcomes = resolve_mod_outcomes(round.problem, round.decisions);
  round.changed = widen_candidate_windows(round.sets, round.problem, round.decisions, round.outcomes);
  if (!round.changed || last) round.report = resolve_report(round.problem, round.decisions, round.outcomes);
  return round;
}

class Driver {
 public:
  // Copies the request and the endpoints into shared ownership, because blocking jobs can outlive
  // a cancelled call and the driver with it. `context` is kept by reference and must outlive the
  // driver; jobs get copies of its members instead.
  Driver(const ResolveContext& context, const ResolveRequest& request, const Cancel& cancel)
      : context_(context),
        request_(std::make_shared<const ResolveRequest>(request)),
        endpoints_(std::make_shared<const core::Endpoints>(context.endpoints ? *context.endpoints
                                                                             : core::Endpoints::process())),
        cancel_(cancel) {
    accepted_ = accepted_loaders_for_game(request.target.loader, request.target.game_version);
    for (const auto& item : request.present)
      if (item.project_id) installed_.insert(*item.project_id);
  }

  // The inner loop ends only when a walk queues nothing. Declarations are read before that walk
  // and no set is added after it, so every window is complete when the search starts.
  core::Result<ResolvePlan> run() {
    VARU_TRY_VOID(requested_sets());
    std::size_t searches = 0;
    for (;;) {
      for (;;) {
        VARU_TRY_VOID(read_declarations());
        VARU_TRY_VOID(walk_dependencies());
        if (queue_.empty()) break;
        VARU_TRY_VOID(new_projects());
      }
      // The search takes a version missing from these maps as declaring
      // nothing and needing nothing.
      VARU_DCHECK(windows_read());
      Round round;
      round.problem = resolve_problem_new(*request_, sets_, declared_, required_, no_version_);
      // Must follow the building of the problem, which still reads `sets_`. The job owns the sets
      // while it runs and hands them back below, where the next round needs them.
      round.sets = std::move(sets_);
      ++searches;
      const bool last = searches >= kResolveSearches;
      auto job = async::spawn_blocking(
          [round = std::move(round), last]() mutable { return run_round(std::move(round), last); });
      auto done = job.join(until_of(cancel_));
      if (!done) return std::unexpected(wait_failed(done.error(), job.abandon_reason()));
      sets_ = std::move(done->sets);
      // A widened window may hold versions not yet read or walked, so gathering starts over. On
      // the sixth search a change no longer counts and that round's answer is returned.
      if (done->changed && !last) continue;
      ResolvePlan plan;
      plan.problem = std::move(done->problem);
      plan.decisions = std::move(done->decisions);
      plan.outcomes = std::move(done->outcomes);
      plan.report = std::move(done->report);
      plan.searches = searches;
      return plan;
    }
  }

 private:
  // True when every version in a candidate window has its required projects
  // walked and, unless pinned (the installed file's are used), its
  // declarations read.
  bool windows_read() const {
    return std::ranges::all_of(sets_, [&](const CandidateSet& set) {
      return std::ranges::all_of(candidate_window(set), [&](std::size_t i) {
        const std::string& id = set.versions[i].id;
        return required_.contains(id) && (set.pinned == i || declared_.contains(id));
      });
    });
  }

  // Keeps a project from being followed twice. This also ends cycles: when a requires b and b
  // requires a, both are already queued or have a set.
  bool known_project(const std::string& id) const {
    return installed_.contains(id) || std::ranges::find(queue_, id) != queue_.end() ||
           std::ranges::any_of(sets_, [&](const CandidateSet& s) { return s.project_id == id; });
  }

  // Lists the requested projects in parallel but appends their sets in request order, which puts
  // them ahead of all dependency projects. Each starts as its own origin at depth 0.
  core::Status requested_sets() {
    const auto& requests = request_->requests;
    auto client = context_.modrinth;
    auto request = request_;
    auto cancel = cancel_;
    auto lists = VARU_TRY(bounded_jobs<core::Result<CandidateList>>(
        requests.size(), kResolveListings,
        [&](std::size_t i) {
          return [client, request, cancel, i]() {
            const auto& [id, title] = request->requests[i];
            return pack_mod_choice(*client, *request, id, title, true, cancel);
          };
        },
        cancel_));
    for (std::size_t i = 0; i < lists.size(); ++i) {
      auto& list = lists[i];
      if (!list) return std::unexpected(std::move(list.error()));
      const auto& [id, title] = requests[i];
      origins_.insert_or_assign(id, Origin{title.empty() ? id : title, 0});
      sets_.push_back(candidate_set_of(std::move(*list)));
    }
    return {};
  }

  core::Status read_declarations() {
    std::vector<std::pair<std::string, VersionFile>> wanted;
    // Catches a version id that comes up twice within this pass; `declared_` covers earlier
    // passes.
    std::set<std::string> taken;
    for (const auto& set : sets_)
      for (std::size_t i : candidate_window(set)) {
        if (set.pinned == i) continue;
        const Version& v = set.versions[i];
        if (declared_.contains(v.id) || !taken.insert(v.id).second) continue;
        const VersionFile* file = version_primary_file(v);
        if (!file) {
          // The empty entry marks a version without files as done, which `windows_read()` relies
          // on.
          declared_.emplace(v.id, Declared{});
          continue;
        }
        // The file is copied because a job may still use it after the sets have moved or gone.
        wanted.emplace_back(v.id, *file);
      }
    if (wanted.empty()) return {};
    auto reader = context_.read_declared;
    auto declarations = context_.declarations;
    auto endpoints = endpoints_;
    auto cancel = cancel_;
    auto read = VARU_TRY(bounded_jobs<core::Result<Declared>>(
        wanted.size(), kResolveReads,
        [&](std::size_t i) {
          return [reader, declarations, endpoints, cancel, file = wanted[i].second]() -> core::Result<Declared> {
            if (reader) return reader(file, cancel);
            return declared_read_jar(declarations, file, cancel, *endpoints);
          };
        },
        cancel_));
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (!read[i]) return std::unexpected(std::move(read[i].error()));
      // Results keep the input order, so entry i belongs to `wanted[i]`.
      declared_.emplace(wanted[i].first, std::move(*read[i]));
    }
    return {};
  }

  // Notes `project` in the version's list even when it is already known, since the problem needs
  // the relation; only an unknown one is queued. Self-references and repeats are dropped.
  core::Status add_required(const std::string& own, std::vector<std::string>& list, const std::string& project) {
    if (project == own || std::ranges::find(list, project) != list.end()) return {};
    list.push_back(project);
    if (known_project(project)) return {};
    const Origin origin = origin_of(own);
    // A requested project has depth 0, so a dependency 16 steps away passes and one at 17 fails.
    if (origin.depth + 1 > kResolveDepth)
      return core::fail(too_far(origin.root, fmt::format("{} levels", kResolveDepth)));
    // Counts projects already followed, those waiting and this one: the 200th passes, the 201st
    // fails.
    if (followed_ + queue_.size() + 1 > kResolveProjects)
      return core::fail(too_far(origin.root, fmt::format("{} projects", kResolveProjects)));
    // The first project to require it settles its origin; later ones return at the `known_project`
    // check.
    origins_.insert_or_assign(project, Origin{origin.root, origin.depth + 1});
    queue_.push_back(project);
    return {};
  }

  // Where a followed project came from: the requested project whose
  // dependencies led to it, and how many steps away.
  struct Origin {
    std::string root;
    std::size_t depth = 0;
  };
  Origin origin_of(const std::string& project) const {
    if (auto it = origins_.find(project); it != origins_.end()) return it->second;
    return Origin{project, 0};
  }

  static core::CoreError too_far(const std::string& title, const std::string& past) {
    return core::CoreError::area(
        "content_dependencies_too_deep",
        fmt::format("The dependencies of {} go on past {}; the launcher stopped there.", title, past),
        {{"mod", title}, {"limit", past}});
  }

  // Fills `required_` for each windowed version not walked before, and queues the unknown projects
  // it meets.
  core::Status walk_dependencies() {
    // New sets are appended while walking: index, don't iterate.
    for (std::size_t s = 0; s < sets_.size(); ++s) {
      for (std::size_t i : candidate_window(sets_[s])) {
        const Version& v = sets_[s].versions[i];
        if (required_.contains(v.id)) continue;
        const std::string own = sets_[s].project_id;
        std::vector<std::string> list;
        for (const auto& d : v.dependencies) {
          if (d.dependency_type != "required") continue;
          if (d.project_id) {
            VARU_TRY_VOID(add_required(own, list, *d.project_id));
          } else if (d.version_id) {
            // A dependency that names only a version needs a lookup to learn its project. One that
            // isn't found is skipped and doesn't fail the resolution.
            auto found = VARU_TRY(install_fetch_version(*context_.modrinth, *d.version_id, cancel_));
            if (found) VARU_TRY_VOID(add_required(own, list, found->project_id));
          }
        }
        // Stored even when empty, as the entry is what marks the version as walked.
        required_.emplace(v.id, std::move(list));
      }
    }
    return {};
  }

  // Turns the queue into candidate sets, one project at a time.
  core::Status new_projects() {
    const auto titles = install_fetch_titles(*context_.modrinth, queue_, cancel_);
    // The title lookup isn't checked for an error, so a cancel during it has to be caught here.
    if (cancel_ && cancel_->is_cancelled()) return std::unexpected(core::CoreError::cancelled());
    // Moves the queued projects into the followed count, so the sum tested against the project cap
    // stays the same.
    const auto queued = std::exchange(queue_, {});
    followed_ += queued.size();
    for (const auto& id : queued) {
      auto list = VARU_TRY(pack_mod_choice(*context_.modrinth, *request_, id, title_or_id(titles, id), false, cancel_));
      if (list.versions.empty()) {
        // An empty choice may only mean that nothing fits the target. The project is marked as
        // having no version only when this second listing is empty too.
        auto any = VARU_TRY(install_fetch_project_versions(*context_.modrinth, id, accepted_, {}, cancel_));
        if (any.empty()) no_version_.insert(id);
      }
      sets_.push_back(candidate_set_of(std::move(list)));
    }
    return {};
  }

  const ResolveContext& context_;
  std::shared_ptr<const ResolveRequest> request_;
  std::shared_ptr<const core::Endpoints> endpoints_;
  Cancel cancel_;
  std::vector<std::string> accepted_;
  std::set<std::string> installed_;
  // In request order, then in the order dependencies were found; empty while a search job holds
  // them.
  std::vector<CandidateSet> sets_;
  // By version id; pinned versions are not read into it.
  std::map<std::string, Declared> declared_;
  // By version id: the projects that version requires.
  std::map<std::string, std::vector<std::string>> required_;
  std::set<std::string> no_version_;
  // Projects found by the walk and not yet listed; `run()` searches only once it is empty.
  std::vector<std::string> queue_;
  std::map<std::string, Origin> origins_;  // by project id
  std::size_t followed_ = 0;               // projects fetched for dependencies
};

const VersionFile* version_primary_file(const Version& version) {
  for (const auto& f : version.files)
    if (f.primary) return &f;
  return version.files.empty() ? nullptr : &version.files.front();
}

}  // namespace

core::Result<ResolvePlan> resolve_plan(const ResolveContext& context, const ResolveRequest& request,
                                       const Cancel& cancel) {
  // Checked up front because the driver dereferences the client without testing it.
  if (!context.modrinth) return std::unexpected(core::CoreError::invalid_input("No Modrinth client was given."));
  return Driver(context, request, cancel).run();
}

}  // namespace varu::content
