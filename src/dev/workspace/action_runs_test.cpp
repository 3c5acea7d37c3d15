/*
 * Checks how a workspace action turns into a command line, which variables it receives, how its
 * run is reported as events and how a parameter's values are listed. The resolution tests work on
 * a manifest built in memory and start no process, while the run and listing tests write small
 * shell scripts into a temporary workspace and execute them. The relay tests replace real time
 * with a manual clock, so they wait until the relay sleeps on that clock before they move it.
 * Events reach the tests through a callback that appends to a list under a mutex, and the checks
 * read copies of that list.
 */
#include "dev/workspace/action_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/workspace/param_listing.h"
#include "dev/workspace/workspace_env.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;

ActionSpec action(std::vector<std::string> run, std::vector<std::string> params = {}) {
  return ActionSpec{.run = std::move(run), .params = std::move(params)};
}

// The manifest is filled in by hand, without the loader, so it can hold entries that must be
// refused later, such as a `cwd` outside the folder. Nothing is written to `folder`; resolution
// only joins paths to it.
LoadedWorkspace workspace_at(const std::filesystem::path& folder) {
  LoadedWorkspace w;
  w.id = "ws";
  w.name = "ws";
  w.folder = folder;
  auto& a = w.manifest.actions;
  // `join` and `joinall` differ only in the `{args}` word. The pair shows that arguments beyond
  // the declared parameters are accepted only when the command has a place for them.
  a["join"] = action({"./join.sh", "{server}", "{player}"}, {"server", "player"});
  a["joinall"] = action({"./join.sh", "{server}", "{player}", "{args}"}, {"server", "player"});
  a["target"] = action({"run", "{target}"}, {"target"});
  a["targetall"] = action({"run", "{target}", "{args}"}, {"target"});
  a["reset"] = action({"./reset.sh", "{id}"});
  // `zip` and `zipargs` run the same words, with `{args}` inside a longer word. Only the second
  // declares a parameter called `args`, so there it binds like any parameter and "build" gives
  // `--out=build.zip`; the first has no value to put there and fails.
  a["zip"] = action({"zip", "--out={args}.zip"});
  a["zipargs"] = action({"zip", "--out={args}.zip"}, {"args"});
  a["bare"] = action({"{args}"});
  a["escaped"] = action({"echo", "{{id}}"});
  a["other"] = action({"ls"});
  // This folder climbs out of the workspace, so the action must be refused before anything is run.
  a["other"].cwd = "../other";
  a["tools"] = action({"./t.sh"});
  // The `.` in the middle checks that the folder comes out normalized, as `scripts/tools`.
  a["tools"].cwd = "scripts/./tools";
  a["tools"].timeout_s = 5;
  return w;
}

// Folds both results into one string, so a single table can hold commands and refusals: the words
// joined by blanks, or "code: message". The working folder and the timeout don't show here and are
// checked apart from the table.
std::string outcome(const core::Result<StepSpec>& r) {
  if (!r) return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
  std::string out;
  for (const auto& word : r->argv) out += (out.empty() ? "" : " ") + word;
  return out;
}

TEST(ActionRuns, ResolutionBindsParamsServerAndExtraArguments) {
  testing::TempDir dir;
  const LoadedWorkspace w = workspace_at(dir.path());
  const std::string root = dir.path().string();
  struct Case {
    std::string name;
    std::optional<std::string> server;
    std::vector<std::string> args;
    std::string want;
  };
  // `server` fills `{id}`, and `args` fill the declared parameters in their order; what is left
  // over goes to `{args}`. A bound value may be neither empty nor start with a dash, where a
  // program would take it for an option. Leftover arguments are free of that rule: `targetall`
  // with "a" and "-x" binds "a" and passes "-x" on.
  const std::vector<Case> cases = {
      {"join", {}, {"lobby", "Alex"}, root + "/join.sh lobby Alex"},
      {"join", {}, {"lobby", "Alex", "--force"},
       "invalid_input: The action join takes no more arguments than 2."},
      {"joinall", {}, {"lobby", "Alex", "--force"}, root + "/join.sh lobby Alex --force"},
      {"joinall", {}, {"lobby", "Alex"}, root + "/join.sh lobby Alex"},
      {"join", {}, {"lobby"}, "invalid_input: The action join needs 2: server, player."},
      {"target", {}, {"-x"}, "invalid_input: Invalid value for {target}: \"-x\"."},
      {"target", {}, {""}, "invalid_input: Invalid value for {target}: \"\"."},
      {"targetall", {}, {"a", "-x"}, "run a -x"},
      {"reset", {}, {}, "invalid_input: The action reset acts on a server: give its id."},
      {"reset", "lobby", {}, root + "/reset.sh lobby"},
      {"reset", "-s", {}, "invalid_input: Invalid value for {id}: \"-s\"."},
      {"target", "lobby", {"a"}, "run a"},
      {"zip", {}, {}, "invalid_input: No value for {args}."},
      {"zipargs", {}, {"build"}, "zip --out=build.zip"},
      {"bare", {}, {}, "dev_manifest_invalid: varu-dev.yml isn't valid: actions.bare.run is empty."},
      {"bare", {}, {"ls", "-l"}, "ls -l"},
      {"escaped", {}, {}, "echo {id}"},
      {"other", {}, {}, "invalid_input: Unsafe path \"../other\"."},
      {"nope", {}, {}, "dev_unknown_action: The workspace ws has no action \"nope\"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(resolve_action_run(w, c.name, c.server, c.args)), c.want) << c.name;
  }
  // A relative program is looked up from the action's own `cwd`, not from the workspace folder:
  // `./t.sh` with `scripts/./tools` becomes `scripts/tools/t.sh` below the workspace.
  auto tools = resolve_action_run(w, "tools", std::nullopt, {});
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->cwd, dir.path() / "scripts" / "tools");
  EXPECT_EQ(tools->argv.front(), (dir.path() / "scripts" / "tools" / "t.sh").string());
  EXPECT_EQ(tools->timeout, 5s);
  // An action that sets no `timeout_s` gets the default of 1800 s, which is half an hour.
  EXPECT_EQ(resolve_action_run(w, "join", std::nullopt, {"a", "b"})->timeout, 1800s);
}

TEST(ActionRuns, VariablesNameTheLauncherTheWorkspaceAndTheTool) {
  // The launcher's home is the parent of the dev home: `/data/varu/dev` gives `/data/varu`.
  const std::filesystem::path home = "/data/varu/dev";
  const std::filesystem::path tool = "/opt/varu/varu";
  // Writes the pairs in list order and keeps duplicates, so the expected strings check the order
  // too. A map would hide which `VARU_DEV_ACTION` comes last.
  auto names = [](const std::vector<std::pair<std::string, std::string>>& vars) {
    std::string out;
    for (const auto& [k, v] : vars) out += k + "=" + v + ";";
    return out;
  };
  // The workspace's variables come first, so the run's own names win over
  // them.
  EXPECT_EQ(names(action_variables({{"VARU_DEV_ACTION", "mine"}, {"A", "1"}}, home, "ws", "build", false, tool)),
            "VARU_DEV_ACTION=mine;A=1;VARU_LAUNCHER_HOME=/data/varu;VARU_DEV_WORKSPACE=ws;VARU_DEV_ACTION=build;"
            "VARU_BIN=/opt/varu/varu;");
  // The host's own VARU_BIN (even empty) is inherited instead.
  EXPECT_EQ(names(action_variables({}, home, "ws", "b", true, tool)),
            "VARU_LAUNCHER_HOME=/data/varu;VARU_DEV_WORKSPACE=ws;VARU_DEV_ACTION=b;");
  // With no path to the tool there is nothing to name, so `VARU_BIN` is left out although the host
  // has none of its own.
  EXPECT_EQ(names(action_variables({}, home, "ws", "b", false, std::nullopt)),
            "VARU_LAUNCHER_HOME=/data/varu;VARU_DEV_WORKSPACE=ws;VARU_DEV_ACTION=b;");
  // A path of a single component has no parent to go to, so it is returned as it is instead of an
  // empty path.
  EXPECT_EQ(launcher_home("dev"), "dev");
}

// A manager and a workspace side by side in one temporary folder. The workspace is never
// registered: the tests hand `w` straight to the functions. The member order matters, because
// members are destroyed in reverse: the manager goes before `events`, which its callback writes
// to, and the folder goes last. The callback holds `this`, so a bench must stay where it was
// built.
struct ActionBench {
  testing::TempDir dir;
  Events events;
  std::unique_ptr<DevManager> manager;
  LoadedWorkspace w;

  ActionBench() {
    manager = std::move(*DevManager::open(
        dir / "home" / "dev", with_workspaces({.events = [this](DevEvent e) { events.add(std::move(e)); }})));
    std::filesystem::create_directories(dir / "ws");
    w.id = "ws";
    w.folder = dir / "ws";
  }
  // The temporary stream closes at the end of its statement, before the script can be run; a file
  // still open for writing can't be executed on Linux. The owner's execute bit is needed because
  // the actions name the script itself, not a shell.
  void script(const std::string& name, const std::string& body) {
    std::ofstream(w.folder / name) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(w.folder / name, std::filesystem::perms::owner_all);
  }
  // Copies under the lock, since events may be added from another thread, and drops the other
  // kinds of event the manager sends.
  std::vector<ActionEvent> action_events() {
    std::lock_guard lock(events.mutex);
    std::vector<ActionEvent> out;
    for (const auto& e : events.all)
      if (const auto* a = std::get_if<ActionEvent>(&e)) out.push_back(*a);
    return out;
  }
};

TEST(ActionRuns, ARunSendsStartOutputAndEndInOrder) {
  ActionBench b;
  // One line goes to each output stream, and the exit status is 3. The status is part of the
  // result, not an error: the call succeeds and `exit_code` tells the rest.
  b.script("build.sh", "echo \"$VARU_DEV_WORKSPACE $VARU_DEV_ACTION $VARU_LAUNCHER_HOME $1\"; echo done >&2; exit 3");
  b.w.manifest.actions["build"] = action({"./build.sh", "{what}"}, {"what"});
  auto r = run_workspace_action(*b.manager, b.w, "build", {"all"}, std::nullopt, "run-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 3);
  const auto events = b.action_events();
  // How many output events the two lines make depends on timing, so only the least number is
  // fixed: a start, one output and an end.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().phase, ActionPhase::Start);
  // The start event carries the resolved command as its only line, with the program's full path
  // and the bound argument.
  EXPECT_EQ(events.front().lines.to_vector(), std::vector<std::string>{(b.w.folder / "build.sh").string() + " all"});
  EXPECT_EQ(events.back().phase, ActionPhase::End);
  ASSERT_TRUE(events.back().result);
  EXPECT_EQ(action_result_json(*events.back().result), action_result_json(*r));
  std::vector<std::string> streamed;
  // Skips the first and the last event, which were checked above. What lies between must be output
  // that isn't empty, and its lines are gathered in the order they were sent.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].phase, ActionPhase::Output);
    EXPECT_FALSE(events[i].lines.empty());
    const auto lines = events[i].lines.to_vector();
    streamed.insert(streamed.end(), lines.begin(), lines.end());
  }
  for (const auto& e : events) {
    EXPECT_EQ(e.run_id, "run-1");
    EXPECT_EQ(e.workspace, "ws");
    EXPECT_EQ(e.action, "build");
  }
  // The streamed lines joined together are exactly the output of the result: none lost, none
  // twice, same order.
  EXPECT_EQ(streamed, r->output);
  // Standard output and standard error come through two pipes, so their
  // lines may interleave either way.
  EXPECT_THAT(r->output, ::testing::UnorderedElementsAre("ws build " + (b.dir / "home").string() + " all", "done"));
}

TEST(ActionRuns, RefusalsSendNothingAndAFailedStartEndsWithoutAResult) {
  ActionBench b;
  b.w.manifest.actions["gone"] = action({"./missing.sh"});
  b.w.manifest.actions["needs"] = action({"x", "{a}"}, {"a"});
  // The missing argument is found while the command is resolved, before the start is announced, so
  // a listener sees no event at all.
  auto refused = run_workspace_action(*b.manager, b.w, "needs", {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(b.action_events().empty());

  // Here resolution succeeds, since it doesn't need the program to exist, and only starting it
  // fails. The start event has gone out by then, so an end event must follow it, or a listener
  // would show the run as going on forever.
  auto gone = run_workspace_action(*b.manager, b.w, "gone", {}, std::nullopt, "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(core::error_code(gone.error()), "dev_action_failed");
  const auto events = b.action_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].phase, ActionPhase::Start);
  EXPECT_EQ(events[1].phase, ActionPhase::End);
  EXPECT_FALSE(events[1].result);
  EXPECT_EQ(events[0].run_id.size(), 12u) << "an empty run id gets a new one";
  EXPECT_EQ(events[0].run_id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ActionRuns, WorkspaceValuesReachTheProgramOverTheActionsEnv) {
  ActionBench b;
  std::ofstream(b.w.folder / ".env") << "SHARED=from-file\nVARU_DEV_ACTION=forged\n";
  b.w.manifest.env_files = {".env"};
  // The shell prints three variables whose values come from different places, so one line shows
  // the whole precedence.
  b.w.manifest.actions["show"] = action({"sh", "-c", "echo $SHARED $VARU_DEV_ACTION $VARU_DEV_WORKSPACE"});
  // The env file beats the action's `env` for `SHARED`, and the run's own names beat both: neither
  // the forged action name from the file nor the forged workspace name from the action gets
  // through.
  b.w.manifest.actions["show"].env = {{"SHARED", "from-action"}, {"VARU_DEV_WORKSPACE", "forged"}};
  auto r = run_workspace_action(*b.manager, b.w, "show", {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, std::vector<std::string>{"from-file show ws"});

  // Servers of a workspace whose env files count only for actions get only
  // the kept values.
  b.w.manifest.env_for = std::vector<std::string>{"actions"};
  EXPECT_TRUE(workspace_env(*b.manager, b.w, kRunKindServers).empty());
  // Both lines of `.env` count here, the forged `VARU_DEV_ACTION` too: this list holds the
  // workspace's values as they are, and the run's own names are put over them only when an action
  // starts.
  EXPECT_EQ(workspace_env(*b.manager, b.w, kRunKindActions).size(), 2u);
}

// A relay at 100 ms over a manual clock, its events gathered.
struct RelayBench {
  // The relay is declared last, so it is destroyed first, while the runtime, the events and the
  // lines it works with still exist.
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 1, .clock = clock}};
  Events events;
  std::shared_ptr<LiveLines> lines = std::make_shared<LiveLines>();
  std::unique_ptr<OutputRelay> relay;

  // The relay is started from a job on `rt`, the runtime whose clock the tests move. If the job
  // gives no result, `relay` stays null, which is why the tests assert it before they use it.
  RelayBench() {
    auto started = rt.spawn_blocking([&] {
                       return relay_action_output(ActionEvent{.run_id = "r", .workspace = "w", .action = "a"}, lines,
                                                  [&](DevEvent e) { events.add(std::move(e)); }, 100ms);
                     })
                       .join(core::async::Until::forever());
    if (started) relay = std::move(*started);
  }
  // A copy taken under the lock, as the relay may add events while a test looks at them.
  std::vector<DevEvent> sent() {
    std::lock_guard lock(events.mutex);
    return events.all;
  }
};

TEST(ActionRuns, TheRelaySendsWhatWaitsAtEachBeatAndNothingWhenSilent) {
  RelayBench b;
  // Pushes the whole range inside one `with` call, so the numbers go in as one block. Both ends
  // are included: 1 to 500 makes 500 lines.
  auto append = [&](int from, int to) {
    b.lines->with([&](auto& l) {
      for (int i = from; i <= to; ++i) l.push(std::to_string(i));
    });
  };
  ASSERT_TRUE(b.relay);
  // The first beat has passed with nothing to send; the relay waits for the
  // next one.
  ASSERT_TRUE(b.clock->await_waiting(1, testing::timeouts::event()));
  // Three beats of 100 ms pass with an empty list. The wait after it lets the relay go back to
  // sleep first; without it the check for no events could run before the relay had woken.
  b.clock->advance(300ms);
  ASSERT_TRUE(b.clock->await_waiting(1, testing::timeouts::event()));
  EXPECT_TRUE(b.sent().empty()) << "no output, no event";
  // A thousand lines within 50 ms of one beat: one event at that beat.
  append(1, 500);
  // Half a beat, so the first 500 lines are still waiting when the next 500 join them. The second
  // half completes the 100 ms, and all go out together.
  b.clock->advance(50ms);
  append(501, 1000);
  b.clock->advance(50ms);
  ASSERT_TRUE(b.events.wait([](const DevEvent&) { return true; }));
  // Once the relay sleeps again it has finished this beat. Stopping it only then makes the count
  // below final.
  ASSERT_TRUE(b.clock->await_waiting(1, testing::timeouts::event()));
  b.relay->stop();
  const auto sent = b.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& out = std::get<ActionEvent>(sent[0]);
  EXPECT_EQ(out.phase, ActionPhase::Output);
  EXPECT_EQ(out.lines.size(), 1000u);
  EXPECT_EQ(out.lines[0], "1");
  // Sending takes the lines out of the shared list, so no line can go out a second time.
  EXPECT_TRUE(b.lines->get().empty());
}

TEST(ActionRuns, AFullListGoesOutBeforeTheBeatAndHoldsTheRunBack) {
  RelayBench b;
  ASSERT_TRUE(b.relay);
  ASSERT_TRUE(b.clock->await_waiting(1, testing::timeouts::event()));
  // A full list is sent while the clock stands still.
  const std::vector<std::string> text(kLiveLinesFull, "x");
  // The views point into `text`, which has to live until the append is done.
  const std::vector<std::string_view> views(text.begin(), text.end());
  // The clock isn't moved after this, so an event can only come from the list being full.
  b.lines->append(views);
  ASSERT_TRUE(b.events.wait([](const DevEvent&) { return true; }));
  b.relay->stop();
  const auto sent = b.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<ActionEvent>(sent[0]).lines.size(), kLiveLinesFull);

  // A list at its bound holds the run back until the lines are taken ...
  const std::string_view one[] = {"one"};
  // The relay is stopped by now, so nothing but the test takes lines. The list is filled through
  // `with`, which pushes directly; `append` is the call that waits at the bound.
  b.lines->with([](OutputLines& l) {
    l.clear();
    for (std::size_t i = 0; i < kLiveLinesHeld; ++i) l.push("x");
  });
  // The append has to run on another thread, because it blocks until there is room. A waiter on
  // the manual clock then tells that it really is being held.
  auto held = b.rt.spawn_blocking([&] { b.lines->append(one); });
  ASSERT_TRUE(b.clock->await_waiting(1, testing::timeouts::event()));
  // Swapping in an empty list takes all the lines at once, as a relay would. That alone releases
  // the append, with the clock standing still.
  EXPECT_EQ(b.lines->exchange({}).size(), kLiveLinesHeld);
  ASSERT_TRUE(held.join(core::async::Until::timeout(testing::timeouts::event())));
  EXPECT_EQ(b.lines->get().to_vector(), std::vector<std::string>{"one"});
  // ... or, when nothing takes them, for a while only.
  b.lines->with([](OutputLines& l) {
    l.clear();
    for (std::size_t i = 0; i < kLiveLinesHeld; ++i) l.push("x");
  });
  auto late = b.rt.spawn_blocking([&] { b.lines->append(one); });
  ASSERT_TRUE(b.clock->await_waiting(1, testing::timeouts::event()));
  // Nobody empties the list this time, so only the passing of `kLiveLinesWait` lets the append go
  // on.
  b.clock->advance(kLiveLinesWait);
  ASSERT_TRUE(late.join(core::async::Until::timeout(testing::timeouts::event())));
  // The late line is added above the bound, not dropped: the bound slows a run down but costs it
  // no output.
  EXPECT_EQ(b.lines->get().size(), kLiveLinesHeld + 1);
}

TEST(ActionRuns, ParameterValuesFromACommandOrGlobs) {
  ActionBench b;
  // Prints "b", "a", an empty line and " b " with a carriage return, then fails. Trimming makes
  // the last one a second "b", so "a" and "b" remain beside the declared "c".
  b.script("values.sh", "printf 'b\\na\\n\\n b \\r\\n'; exit 4");
  // `exec` puts `sleep` in the shell's place, so killing the child ends the sleeping process
  // itself and leaves none behind.
  b.script("slow.sh", "exec sleep 30");
  // 17,000,000 bytes are just above the limit of 16 MiB, which is 16,777,216.
  b.script("huge.sh", "head -c 17000000 /dev/zero | tr '\\0' 'x'");
  auto& p = b.w.manifest.params;
  p["listed"] = ParamSpec{.values = {"c"}, .values_from_command = std::vector<std::string>{"./values.sh"}};
  // A bare program name is looked up on the search path. No output is a valid answer: an empty
  // list, not an error.
  p["silent"] = ParamSpec{.values_from_command = std::vector<std::string>{"true"}};
  p["slow"] = ParamSpec{.values_from_command = std::vector<std::string>{"./slow.sh"}};
  p["huge"] = ParamSpec{.values_from_command = std::vector<std::string>{"./huge.sh"}};
  p["broken"] = ParamSpec{.values_from_command = std::vector<std::string>{"./missing.sh"}};
  // A command that is set but has no words differs from no command at all and is reported as a
  // fault of the manifest.
  p["empty"] = ParamSpec{.values_from_command = std::vector<std::string>{}};
  p["plain"] = ParamSpec{.values = {"z", "y", "z"}};
  // The file pattern gives the name of the folder that holds the match: `lobby` has the file,
  // `empty` doesn't. The malformed second pattern adds nothing and doesn't fail the listing.
  p["globbed"] = ParamSpec{.values = {"x"}, .values_from_globs = {"servers/*/server.properties", "[bad"}};
  std::filesystem::create_directories(b.w.folder / "servers" / "lobby");
  std::filesystem::create_directories(b.w.folder / "servers" / "empty");
  std::ofstream(b.w.folder / "servers" / "lobby" / "server.properties") << "x=1\n";

  // Only the slow command is meant to run out of time: the others get a
  // bound that a loaded machine can't reach (17 MB through a pipe can take
  // over a second there).
  auto values = [&](std::string_view name) -> std::string {
    auto r = param_values_of(b.w, name, name == "slow" ? std::chrono::milliseconds(1s) : testing::timeouts::process());
    if (!r) {
      return core::error_code(r.error()) + ": " + core::error_user_message(r.error()) + " / " +
             core::error_detail(r.error()).value_or("");
    }
    std::string out;
    for (const auto& v : *r) out += (out.empty() ? "" : ",") + v;
    return out;
  };
  EXPECT_EQ(values("listed"), "a,b,c") << "whatever the exit status";
  EXPECT_EQ(values("silent"), "");
  EXPECT_EQ(values("plain"), "y,z");
  EXPECT_EQ(values("globbed"), "lobby,x");
  EXPECT_EQ(values("slow"), "dev_action_failed: Listing slow's values took over 30 s. / ");
  EXPECT_EQ(values("huge"), "dev_action_failed: Listing huge's values failed. / its output passed 16 MiB");
  EXPECT_TRUE(values("broken").starts_with("dev_action_failed: Listing broken's values failed. / "));
  EXPECT_EQ(values("empty"),
            "dev_manifest_invalid: varu-dev.yml isn't valid: params.empty.values_from.command is empty. / ");
  EXPECT_EQ(values("nope"), "dev_unknown_param: The workspace ws declares no parameter \"nope\". / ");
}

}  // namespace
}  // namespace varu::dev
