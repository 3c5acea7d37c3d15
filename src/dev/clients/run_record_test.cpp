/*
 * Checks the run record from its JSON text up to the scan that decides which clients still run.
 * The text tests start from one sample record, write it, and compare what reads back, or damage
 * the written text in one place and look for the matching error. The scan test uses real sleeping
 * processes, because the decision rests on a live pid and its working folder, and then looks at
 * which `client.json` files are left.
 */
#include "dev/clients/run_record.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "core/json/sample_file_test_support.h"
#include "core/util/fs.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// The optional server id and owner stay unset, so this is the bare form; tests that want the full
// one add them. Both start times name the same moment: 1798452000 seconds after the epoch is
// 2026-12-28T10:00:00Z.
RunRecord sample_record() {
  return RunRecord{.id = "tester1",
                   .name = "Tester1",
                   .pid = 4242,
                   .setup = {.target = "127.0.0.1:25565",
                             .minecraft = "1.21.4",
                             .lean = true,
                             .fps = 1,
                             .width = 854,
                             .height = 480,
                             .heap_mb = 1536,
                             .loads_packs = true},
                   .sandbox = Sandbox::Nice,
                   .started_at = "2026-12-28T10:00:00Z",
                   .started_ms = 1'798'452'000'000};
}

// A sleeping child working in `cwd`, killed and reaped at the end.
struct Sleeper {
  explicit Sleeper(const fs::path& cwd) {
    // The folder must exist before the spawn, or the child's change of directory would fail and no
    // sleeper would run.
    fs::create_directories(cwd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes folder by itself before it runs `sleep`, so the test process keeps its own
    // working folder.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const char* argv[] = {"/bin/sleep", "30", nullptr};
    EXPECT_EQ(posix_spawn(&pid, "/bin/sleep", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Sleeper() {
    ::kill(pid, SIGKILL);
    // The wait after the kill reaps the child, which would otherwise stay a zombie until the test
    // program ends.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::uint32_t id() const { return static_cast<std::uint32_t>(pid); }
  pid_t pid = 0;
};

TEST(RunRecord, WritesAPrivatePrettyFileThatReadsBackEqual) {
  testing::TempDir dir;
  RunRecord full = sample_record();
  full.setup.server_id = "lobby";
  full.owner = "agent-a";
  // Once without and once with the optional fields, so both their absence and their presence are
  // checked in the text.
  for (const RunRecord& r : {sample_record(), full}) {
    ASSERT_TRUE(write_client_run_record(dir.path(), r));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "client.json").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto text = core::read_whole_file(dir / "client.json");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("{\n  \"id\": \"tester1\",\n  \"name\": \"Tester1\",\n  \"pid\": 4242,")) << *text;
    EXPECT_EQ(text->find("serverId") != std::string::npos, r.setup.server_id.has_value()) << *text;
    EXPECT_EQ(text->find("owner") != std::string::npos, r.owner.has_value()) << *text;
    auto back = read_client_run_record(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, r);
  }
  // Unknown keys are skipped; a missing loadsPacks reads false.
  auto lenient = read_client_run_record(
      R"({"id":"a","name":"A","pid":0,"target":"h:1","minecraft":"1.21","lean":false,"fps":0,"width":1,)"
      R"("height":1,"heapMb":512,"sandbox":"systemd","startedAt":"x","startedMs":5,"later":{"any":[1]}})");
  ASSERT_TRUE(lenient) << lenient.error().to_string();
  EXPECT_FALSE(lenient->setup.loads_packs);
  EXPECT_EQ(lenient->sandbox, Sandbox::Systemd);
}

// client.json files as the writer wrote them when they were committed: they
// read back to the record and write back byte for byte.
TEST(RunRecord, CommittedFilesReadAndWriteBackUnchanged) {
  RunRecord full = sample_record();
  full.setup.server_id = "lobby";
  full.owner = "agent-a";
  const std::pair<const char*, RunRecord> cases[] = {
      {"src/dev/clients/testdata/client_bare.json", sample_record()},
      {"src/dev/clients/testdata/client_full.json", full},
  };
  for (const auto& [file, record] : cases) {
    const std::string sample = core::json::testing::committed_sample(file, client_run_record_text(record));
    auto back = read_client_run_record(sample);
    ASSERT_TRUE(back) << file << ": " << back.error().to_string();
    EXPECT_EQ(*back, record) << file;
    // Compared as text, so a change of key order or spacing is noticed even where the record would
    // still read back equal.
    EXPECT_EQ(client_run_record_text(*back), sample) << file;
  }
}

TEST(RunRecord, RefusesRecordsThatArentWhole) {
  const std::string base = client_run_record_text(sample_record());
  // Replaces one value in the written text, from behind the key up to the next comma or line end:
  // `"pid": 4242,` with "-1" becomes `"pid": -1,`. The old value must not contain a comma itself.
  auto with = [&](std::string_view key, std::string_view value) {
    std::string text = base;
    const std::string at = fmt::format("\"{}\": ", key);
    const std::size_t from = text.find(at) + at.size();
    text.replace(from, text.find_first_of(",\n", from) - from, value);
    return text;
  };
  // Cuts from the key through the end of its line, comma included. It suits any key but the last,
  // where the comma of the line before would be left dangling and the text would fail as bad JSON
  // instead of for the missing field.
  auto without = [&](std::string_view key) {
    std::string text = base;
    const std::size_t from = text.find(fmt::format("\"{}\"", key));
    text.erase(from, text.find('\n', from) + 1 - from);
    return text;
  };
  struct Case {
    std::string text;
    std::string error;  // a part of the error's text
  };
  // The pid cases sit just outside u32: -1 is below it and 4294967296 is one above its largest
  // value. The duplicate case cuts off the closing brace with the line break beside it, then adds
  // a second `pid` and closes the object again.
  const Case cases[] = {
      {with("pid", "-1"), "integer `-1`, expected u32"},
      {with("pid", "4294967296"), "integer `4294967296`, expected u32"},
      {with("pid", "1.5"), "floating point `1.5`, expected u32"},
      {with("startedMs", "-5"), "integer `-5`, expected u64"},
      {with("sandbox", "\"docker\""), "unknown variant `docker`"},
      {with("sandbox", "\"NICE\""), "unknown variant `NICE`"},
      {without("sandbox"), "missing field `sandbox`"},
      {without("name"), "missing field `name`"},
      {base.substr(0, base.size() - 2) + ",\n  \"pid\": 7\n}", "duplicate field `pid`"},
      {"[]", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = read_client_run_record(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
  }
  EXPECT_FALSE(read_sandbox("Nice"));
  // The fallback differs from the expected value, so a failed read can't pass as `none`.
  EXPECT_EQ(read_sandbox("none").value_or(Sandbox::Systemd), Sandbox::None);
}

TEST(RunRecord, StatesHaveTheirDescriptions) {
  EXPECT_EQ(state_description(ClientState::Launching), "still loading");
  EXPECT_EQ(state_description(ClientState::Menu), "in the menus");
  EXPECT_EQ(state_description(ClientState::Joining), "still joining");
  EXPECT_EQ(state_description(ClientState::InGame), "in game");
  EXPECT_EQ(state_description(ClientState::Crashed), "crashed");
}

TEST(RunRecord, OnlyPidsThatReachOneClientAreSignallable) {
  // 0x80000000 is one past the largest pid_t, and 0x7fffffff below is exactly that largest value.
  for (std::uint32_t pid : {0u, 1u, 0x80000000u, 0xffffffffu}) EXPECT_FALSE(signallable_pid(pid)) << pid;
  for (std::uint32_t pid : {2u, 4242u, 0x7fffffffu}) EXPECT_TRUE(signallable_pid(pid)) << pid;
}

TEST(RunRecord, TheScanKeepsTheClientsWhoseProcessWorksInTheirFolder) {
  testing::TempDir dir;
  const fs::path clients = dir / "clients";
  // Both processes stay alive through the whole test; only the first works in a client's folder.
  Sleeper here(clients / "alive"), elsewhere(dir / "elsewhere");
  // Writes a record whose id matches its folder, so its fate depends on the pid alone.
  auto put = [&](const std::string& id, std::uint32_t pid) {
    RunRecord r = sample_record();
    r.id = id;
    r.pid = pid;
    fs::create_directories(clients / id);
    ASSERT_TRUE(write_client_run_record(clients / id, r));
  };
  put("alive", here.id());
  put("reused", elsewhere.id());  // a pid now used by a process elsewhere
  put("dead", 0);
  // Pid 1 does run, but not in this folder, so the record goes like that of a dead process.
  put("init", 1);
  // Makes the folder; its record is overwritten just below.
  put("renamed", here.id());
  {
    // A record naming another folder than its own stays unread.
    RunRecord r = sample_record();
    // The pid is live but works in `alive`, so without the check of the id the scan would find it
    // outside this folder and delete the file.
    r.id = "alive";
    r.pid = here.id();
    ASSERT_TRUE(write_client_run_record(clients / "renamed", r));
  }
  // Valid JSON that lacks required fields counts as unreadable too.
  dir.write("clients/broken/client.json", "{\"id\":\"broken\"}");
  dir.write("clients/templates.json", "{}");

  EXPECT_TRUE(process_runs_in(here.id(), clients / "alive"));
  // The extra "." disappears when the path is canonicalized.
  EXPECT_TRUE(process_runs_in(here.id(), clients / "." / "alive"));
  EXPECT_FALSE(process_runs_in(here.id(), clients / "dead"));
  EXPECT_FALSE(process_runs_in(0, clients / "alive"));

  const auto kept = scan_client_records(clients);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, "alive");
  EXPECT_TRUE(fs::exists(clients / "alive/client.json"));
  for (const char* gone : {"reused", "dead", "init"}) EXPECT_FALSE(fs::exists(clients / gone / "client.json")) << gone;
  EXPECT_TRUE(fs::exists(clients / "broken/client.json")) << "an unreadable record stays";
  EXPECT_TRUE(fs::exists(clients / "renamed/client.json"));
  EXPECT_TRUE(fs::exists(clients / "templates.json"));
  EXPECT_TRUE(scan_client_records(dir / "missing").empty());
}

}  // namespace
}  // namespace varu::dev
