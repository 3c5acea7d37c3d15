/*
 * Drives the dispatcher through its gate with a small command table and checks the exact JSON each
 * call answers. A test's `send` wraps a name and argument text in an invocation whose callback
 * fills an `Answer`. Task commands answer from a pool thread, so a test waits before it reads the
 * result; direct ones, refusals at the gate and names without a row are settled when `send`
 * returns. The gate also reads VARU_DEV, which belongs to the whole process, so the fixture clears
 * it around each test.
 */
#include "app/commands/dispatcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/commands/command_params.h"
#include "app/core_state.h"
#include "core/util/paths.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

// One call's answer, waited for with a bound.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::string json;

  // The callback keeps a pointer to this `Answer`, so the object has to stay in place until the
  // call is answered, which for a task command happens on another thread.
  desktop::Invocation call(std::string name, std::string args = "{}") {
    return desktop::Invocation(std::move(name), std::move(args), "main", [this](bool k, std::string j) {
      std::lock_guard lock(mutex);
      done = true;
      ok = k;
      json = std::move(j);
      cv.notify_all();
    });
  }
  // False when ten seconds pass without an answer. An answer that came before the wait counts too,
  // since the predicate is tested first.
  bool wait() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  }
};

// `echo_text` again as a described command.
struct EchoArgs {
  std::string some_text;
  std::optional<int> repeat_count;
};
// A constant at namespace scope because the table copies none of it: the row's body keeps a
// reference to the list and its `params` span points at the list's specs.
constexpr auto kEchoParams =
    core::json::param_list<EchoArgs>(core::json::required_param<&EchoArgs::some_text>("someText"),
                                     core::json::optional_param<&EchoArgs::repeat_count>("repeatCount"));

CommandOutput echo_described(CommandCall&, const EchoArgs& args) {
  std::string out;
  for (int i = 0; i < args.repeat_count.value_or(1); ++i) out += args.some_text;
  return nlohmann::json(out).dump();
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Clears a VARU_DEV inherited from the shell, which would open the gate for tests that expect a
  // refusal.
  void SetUp() override {
    ::unsetenv("VARU_DEV");
    // Reads its arguments by hand: `VARU_TRY` returns a refusal at once as the command's output,
    // and a missing or null `repeatCount` means one repeat.
    table.add("echo_text", RunMode::Task, [](CommandCall& c) -> CommandOutput {
      auto text = VARU_TRY(c.arg<std::string>("someText"));
      auto times = VARU_TRY(c.optional_arg<int>("repeatCount"));
      std::string out;
      for (int i = 0; i < times.value_or(1); ++i) out += text;
      return nlohmann::json(out).dump();
    });
    table.add("echo_described", RunMode::Task, kEchoParams, echo_described);
    table.add("fail_always", RunMode::Direct, [](CommandCall&) -> CommandOutput {
      return command_failed(core::CoreError::area("thing_broke", "The thing broke.", {{"limit", std::int64_t{-3}}}));
    });
    // A body returns finished JSON text, so the quotes are part of the answer.
    table.add("dev_status", RunMode::Direct, [](CommandCall&) -> CommandOutput { return std::string("\"dev\""); });
    table.add("needs_core", RunMode::Direct, [](CommandCall& c) -> CommandOutput {
      auto core = VARU_TRY(c.state<CoreState>());
      return nlohmann::json(core->root().string()).dump();
    });
  }
  void TearDown() override { ::unsetenv("VARU_DEV"); }

  // Sends one call through the gate; false when nothing took it.
  bool send(Answer& a, std::string name, std::string args = "{}") {
    // The invocation lives only as long as this function unless a task took a copy. For a name
    // without a row it is dropped here, and that drop fills the `Answer` with the "didn't answer"
    // text before `send` returns.
    auto call = a.call(std::move(name), std::move(args));
    return invoke_gate(app, table, call);
  }

  // Has to run before the call is sent: the gate looks up `CoreState` on each dev command and,
  // finding none, goes by VARU_DEV alone.
  void with_dev_mode_setting(bool on) {
    core::Settings s;
    s.dev_mode = on;
    app.state().manage(std::make_shared<CoreState>(dir.path(), core::Http{core::shared_http_client(), dir.path()},
                                              core::DownloadPolicy{}, nullptr, nullptr, s));
  }

  varu::testing::TempDir dir;
  desktop::App app{desktop::AppConfig{}, nullptr};
  // A running task holds a reference to `app` and a pointer to a row in this table, so a test
  // waits for its task commands before the fixture goes.
  CommandTable table;
};

TEST_F(DispatcherTest, DecodesLowerCamelCaseArgumentsAndRunsTasks) {
  Answer a;
  ASSERT_TRUE(send(a, "echo_text", R"({"someText":"ab","repeatCount":3,"unknown":true})"));
  ASSERT_TRUE(a.wait());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "\"ababab\"");

  Answer optional_null;
  ASSERT_TRUE(send(optional_null, "echo_text", R"({"someText":"x","repeatCount":null})"));
  ASSERT_TRUE(optional_null.wait());
  EXPECT_EQ(optional_null.json, "\"x\"");
}

// A bad argument is refused with a bare JSON string, not the object with a `code` that a failing
// body gives. In the last case 4294967297 is 2^32 + 1, which cut to 32 bits would become 1 and
// pass as a valid count.
TEST_F(DispatcherTest, ArgumentRefusalsArePlainStrings) {
  struct Case {
    const char* args;
    const char* refusal;
  } cases[] = {
      {R"({})", "\"command echo_text missing required key someText\""},
      {R"({"some_text":"x"})", "\"command echo_text missing required key someText\""},
      {R"({"someText":5})", "\"invalid args `someText` for command `echo_text`: invalid type: integer `5`, expected a "
                            "string\""},
      {R"({"someText":"x","repeatCount":"many"})",
       "\"invalid args `repeatCount` for command `echo_text`: invalid type: string \\\"many\\\", expected i32\""},
      // Numbers are taken only when they fit: no fraction, no wrap-around.
      {R"({"someText":"x","repeatCount":1.5})",
       "\"invalid args `repeatCount` for command `echo_text`: invalid type: floating point `1.5`, expected i32\""},
      {R"({"someText":"x","repeatCount":4294967297})",
       "\"invalid args `repeatCount` for command `echo_text`: invalid value: integer `4294967297`, expected i32\""},
  };
  // A command reading its described params refuses in the same words.
  for (const std::string name : {"echo_text", "echo_described"})
    for (const auto& c : cases) {
      std::string refusal = c.refusal;
      // The cases are written for `echo_text`, 9 characters long and found once in each refusal;
      // the swap makes the same text fit the other command.
      refusal.replace(refusal.find("echo_text"), 9, name);
      Answer a;
      ASSERT_TRUE(send(a, name, c.args));
      ASSERT_TRUE(a.wait());
      EXPECT_FALSE(a.ok) << name << " " << c.args;
      EXPECT_EQ(a.json, refusal) << name << " " << c.args;
    }
}

TEST_F(DispatcherTest, ADescribedRowStatesWhatItsBodyReads) {
  Answer a;
  ASSERT_TRUE(send(a, "echo_described", R"({"someText":"ab","repeatCount":2,"unknown":true})"));
  ASSERT_TRUE(a.wait());
  EXPECT_EQ(a.json, "\"abab\"");

  const auto* row = table.find("echo_described");
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->params);
  ASSERT_EQ(row->params->size(), 2u);
  EXPECT_EQ((*row->params)[0].key, "someText");
  EXPECT_TRUE((*row->params)[0].required);
  EXPECT_EQ((*row->params)[1].key, "repeatCount");
  EXPECT_EQ((*row->params)[1].kind, core::json::ParamKind::Count);
  // No value here differs from an empty span, which states that a command takes no arguments.
  EXPECT_FALSE(table.find("echo_text")->params) << "a body that reads its arguments by hand states none";
}

TEST_F(DispatcherTest, MissingStateIsRefusedByItsTypesName) {
  Answer a;
  ASSERT_TRUE(send(a, "needs_core"));
  ASSERT_TRUE(a.done);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json,
            "\"state not managed for field `core_state` on command `needs_core`. You must call `.manage()` before using "
            "this command\"");
}

TEST_F(DispatcherTest, BodyFailureIsACommandErrorObject) {
  Answer a;
  ASSERT_TRUE(send(a, "fail_always"));
  ASSERT_TRUE(a.done);  // direct: answered before the gate returns
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"({"code":"thing_broke","params":{"limit":-3},"message":"The thing broke."})");
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  // "echo" is long enough to be looked up and misses as a mere prefix, while "ech", the empty name
  // and the 32-character one fail the length check first.
  for (const char* name : {"Echo_text", "echo", "ech", "echo_text_", "echo_text_that_is_far_too_long_x", ""}) {
    Answer a;
    EXPECT_FALSE(send(a, name)) << name;
    // Left to the framework: the dropped call is never answered by a body.
    EXPECT_NE(a.json.find("didn't answer"), std::string::npos) << name << ": " << a.json;
  }
  CommandTable t;
  EXPECT_TRUE(t.add("abc", RunMode::Direct, nullptr));
  EXPECT_EQ(t.find("abc"), nullptr);  // below 4 characters nothing matches
  // The name is taken although `find` can't return it: the map refuses the second key whatever its
  // length.
  EXPECT_FALSE(t.add("abc", RunMode::Task, nullptr));
}

TEST_F(DispatcherTest, DevGate) {
  const std::string refused = R"({"code":"dev_mode_off","message":"Turn on dev mode in Settings first."})";
  // The gate tests the "dev_" prefix before the table is searched, so with dev mode off an unknown
  // dev name gets the same refusal as a real one. Only with dev mode on does it reach the lookup
  // and go unhandled.
  struct Case {
    const char* env;
    const char* name;
    bool handled;
    const char* answer;  // null: not answered (left to the framework)
  } cases[] = {
      {nullptr, "dev_status", true, refused.c_str()},
      {"1", "dev_status", true, "\"dev\""},
      {"true", "dev_status", true, refused.c_str()},
      {"01", "dev_status", true, refused.c_str()},
      {nullptr, "dev_nonsense", true, refused.c_str()},
      {"1", "dev_nonsense", false, nullptr},
  };
  for (const auto& c : cases) {
    if (c.env)
      ::setenv("VARU_DEV", c.env, 1);
    else
      ::unsetenv("VARU_DEV");
    Answer a;
    EXPECT_EQ(send(a, c.name), c.handled) << c.name << " " << (c.env ? c.env : "-");
    if (c.answer) {
      EXPECT_EQ(a.json, c.answer) << c.name << " " << (c.env ? c.env : "-");
    } else {
      EXPECT_NE(a.json.find("didn't answer"), std::string::npos) << a.json;
    }
  }
}

TEST_F(DispatcherTest, DevModeSettingOpensTheGate) {
  with_dev_mode_setting(true);
  Answer a;
  ASSERT_TRUE(send(a, "dev_status"));
  EXPECT_TRUE(a.ok);
}

TEST_F(DispatcherTest, TaskCommandsDontWaitForEachOther) {
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  table.add("slow_pair", RunMode::Task, [&](CommandCall&) -> CommandOutput {
    std::unique_lock lock(m);
    // The first call counts 1 and releases the lock while it waits; the second counts 2, wakes it
    // and finds its own condition already met.
    ++inside;
    cv.notify_all();
    // Each call ends only once both are inside: a dispatcher that ran them
    // one after the other would time out here.
    const bool both = cv.wait_for(lock, std::chrono::seconds(5), [&] { return inside == 2; });
    return std::string(both ? "true" : "false");
  });
  Answer a, b;
  ASSERT_TRUE(send(a, "slow_pair"));
  ASSERT_TRUE(send(b, "slow_pair"));
  // This wait outlasts the body's five seconds, so calls run one after the other would show up as
  // a "false" from the first.
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(b.wait());
  EXPECT_EQ(a.json, "true");
  EXPECT_EQ(b.json, "true");
}

}  // namespace
}  // namespace varu::app
