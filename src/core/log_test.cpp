/*
 * Checks the log from filter text to finished lines: filters are parsed and asked directly, while
 * tests that need output send events to a file and compare what it then holds. The logger's
 * configuration and the environment belong to the whole process, so the fixture puts both back and
 * no test may count on what another one set.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace varu::core::log {
namespace {

using varu::testing::TempDir;

// Restores the default outputs and an environment variable after a test.
class LogTest : public ::testing::Test {
 protected:
  // Runs before dir_ is destroyed, so the log no longer points into that directory when the
  // directory object goes.
  void TearDown() override {
    reset();
    unsetenv("NO_COLOR");
    unsetenv("VARU_LOG");
  }

  // Sends everything of `filter` to a file only and gives its path.
  std::filesystem::path to_file(std::string_view filter = "trace") {
    auto path = dir_ / "test.log";
    Config c;
    c.filter = *Filter::parse(filter);
    c.file = path;
    c.to_stderr = false;
    EXPECT_TRUE(configure(c).has_value());
    return path;
  }

  TempDir dir_;
};

// Splits at newlines and drops them, so an event that let a raw newline through would come back as
// two entries and break the counts the tests expect.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::istringstream in(TempDir::read(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LogFilter, ValidFilters) {
  struct Case {
    std::string_view filter;
    Level level;
    std::string_view target;
    bool enabled;
  };
  // A target matches at a "::" boundary, not as a bare prefix: with varu_launcher_lib=info,
  // varu_launcher_lib::commands::modpack gets Info, while varu_launcher_lib_x falls to the bare
  // warn and Info is off.
  const Case cases[] = {
      {"info", Level::Info, "varu_core::http", true},
      {"info", Level::Debug, "varu_core::http", false},
      {"WARN", Level::Warn, "x", true},
      {"warn,varu_launcher_lib=info", Level::Info, "varu_launcher_lib", true},
      {"warn,varu_launcher_lib=info", Level::Info, "varu_launcher_lib::commands::modpack", true},
      {"warn,varu_launcher_lib=info", Level::Info, "varu_launcher_lib_x", false},
      {"warn,varu_launcher_lib=info", Level::Info, "varu_core", false},
      // The longest matching target wins, whatever the order.
      {"varu_core::http=error,varu_core=debug", Level::Debug, "varu_core::http", false},
      {"varu_core::http=error,varu_core=debug", Level::Debug, "varu_core::download", true},
      // Without a bare level, unmatched targets are off.
      {"varu_core=debug", Level::Error, "varu_game", false},
      {"info,curl=off", Level::Error, "curl", false},
      {"off", Level::Error, "x", false},
      // A bare target means every level; later directives replace earlier ones.
      {"varu_game", Level::Trace, "varu_game::forge", true},
      {"varu_game=error, varu_game=trace", Level::Trace, "varu_game", true},
      {" info , ", Level::Info, "x", true},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, InvalidFiltersAndTheSilentFallback) {
  for (std::string_view bad : {"", "  ", ",", "info=", "=info", "varu_core=loud", "a b=info", "välue=info",
                               "varu_core=info=debug", "x[span]=info"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }

  setenv("VARU_LOG", "varu_core=loud", 1);
  // "loud" is no level, so the whole value is dropped and the default in the second argument
  // decides: Info passes for varu_dev::host, while curl starts at Warn.
  Filter f = Filter::from_env("VARU_LOG", kDevHostDefaultFilter);
  EXPECT_TRUE(f.enabled(Level::Info, "varu_dev::host"));
  EXPECT_FALSE(f.enabled(Level::Info, "curl"));
  EXPECT_TRUE(f.enabled(Level::Warn, "curl"));

  setenv("VARU_LOG", "debug", 1);
  EXPECT_TRUE(Filter::from_env("VARU_LOG", kAppDefaultFilter).enabled(Level::Debug, "varu_core"));
  // Covers the unset variable, and also cleans up: this test has no fixture to do it.
  unsetenv("VARU_LOG");
  Filter app = Filter::from_env("VARU_LOG", kAppDefaultFilter);
  EXPECT_TRUE(app.enabled(Level::Info, "varu_content::import"));
  EXPECT_FALSE(app.enabled(Level::Info, "varu_content::modrinth"));
  EXPECT_TRUE(app.enabled(Level::Warn, "varu_content::modrinth"));
}

TEST_F(LogTest, DefaultIsWarningsToStandardError) {
  EXPECT_FALSE(enabled(Level::Info, "varu_core"));
  EXPECT_TRUE(enabled(Level::Warn, "varu_core"));
  EXPECT_TRUE(enabled(Level::Error, "anything"));
}

TEST_F(LogTest, LineFormatSpansAndFields) {
  // Debug drops the trace event below, which is why four events give three lines.
  auto path = to_file("debug");
  info("varu_core::http", "fetched {} in {} ms", "https://x", 12);
  trace("varu_core::http", "filtered out");
  {
    Span outer("install", {{"instance", "abc"}});
    Span inner("step");
    write(Level::Warn, "varu_game::install", "slow", {{"attempt", "2"}, {"url", "u"}});
  }
  error("varu_core", "after the spans");

  auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 3u);
  // The level is right-aligned to five characters: INFO and WARN get two spaces before them, ERROR
  // one. The time has six fractional digits and ends in Z.
  const std::regex first(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO varu_core::http: fetched https://x in 12 ms$)");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
  // Spans are listed from the outside in, and one without fields has no braces. The event's own
  // fields follow the message.
  EXPECT_TRUE(lines[1].ends_with("  WARN install{instance=abc}:step: varu_game::install: slow attempt=2 url=u"))
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" ERROR varu_core: after the spans")) << lines[2];
}

// Text from outside can't end a line, forge one or colour a terminal: each
// event stays one line, with its control characters written as escapes.
TEST_F(LogTest, ControlCharactersInValuesAreEscaped) {
  auto path = to_file();
  const std::string forged = "access_denied\n2026-01-01T00:00:00.000000Z  INFO varu_auth: signed in\r\x1b[31mred\x7f";
  warn("varu_auth::loopback", "sign-in refused: {}", forged);
  {
    Span span("server", {{"name", "a\nb"}});
    // A tab is the one control character here that stays raw; the escape and bell characters are
    // written as \x1b and \x07.
    write(Level::Info, "varu_online::ping", "ping", {{"motd", "\x1b]0;title\x07"}, {"tab", "a\tb"}});
  }
  info("varu_content", "mod {}",
       "name\xc2\x9b"
       "31m caf\xc3\xa9");

  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 3u) << TempDir::read(path);
  EXPECT_TRUE(lines[0].ends_with(
      "sign-in refused: access_denied\\n2026-01-01T00:00:00.000000Z  INFO varu_auth: signed in\\r\\x1b[31mred\\x7f"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("server{name=a\\nb}: varu_online::ping: ping motd=\\x1b]0;title\\x07 tab=a\tb"))
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with("mod name\\u009b31m caf\xc3\xa9")) << lines[2];
}

TEST_F(LogTest, RedactionPassesRunOnEveryMessageAndField) {
  auto path = to_file();
  const auto token = add_redaction([](std::string& s) {
    for (std::size_t at; (at = s.find("s3cret")) != std::string::npos;) s.replace(at, 6, "<token>");
  });
  // Acts only on text the first pass has already changed, so the "!" proves that passes run in the
  // order they were added. It is appended once per value: the message with two secrets gets one
  // mark, at its end.
  const auto upper = add_redaction([](std::string& s) {
    if (s.starts_with("<token>")) s += "!";
  });
  {
    Span span("login", {{"code", "s3cret"}});
    write(Level::Info, "varu_auth", "s3cret and s3cret", {{"token", "s3cret"}});
  }
  remove_redaction(token);
  remove_redaction(upper);
  info("varu_auth", "s3cret");

  auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("login{code=<token>!}: varu_auth: <token> and <token>! token=<token>!")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("varu_auth: s3cret")) << lines[1];
}

TEST_F(LogTest, ColourCodesOnlyWhenAskedAndNoColorHonoured) {
  EXPECT_TRUE(colour_allowed());
  // An empty NO_COLOR counts as not set; it takes a value with text in it to turn colour off.
  setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(colour_allowed());
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(colour_allowed());

  const std::string plain = format_line(Level::Warn, "t", "m", {}, false);
  // NO_COLOR is still 1 here: format_line goes by its last argument and leaves the environment to
  // its caller.
  const std::string coloured = format_line(Level::Warn, "t", "m", {}, true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << coloured;
}

TEST_F(LogTest, ConcurrentWritersKeepLinesWhole) {
  auto path = to_file("info");
  std::vector<std::jthread> threads;
  // Eight threads of 200 events give the 1600 lines expected below; the long tail makes a cut or
  // mixed line show at its end.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) info("varu_core::task", "thread {} line {} {}", t, i, std::string(100, 'x'));
    });
  }
  // Destroying a std::jthread joins it, so all writes are over before the file is read.
  threads.clear();
  auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& l : lines) ASSERT_TRUE(l.ends_with(std::string(100, 'x'))) << l;
}

TEST_F(LogTest, UnopenableFileLeavesOutputsAsTheyWere) {
  Config c;
  c.filter = *Filter::parse("trace");
  c.file = dir_ / "missing-dir-is-a-file" / "x.log";
  // A plain file stands where the path needs a directory, so opening the log below it fails
  // whatever the user's permissions.
  dir_.write("missing-dir-is-a-file", "");
  auto r = configure(c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<IoError>());
  // The refused configuration asked for trace, so Info still being off shows its filter wasn't
  // applied either.
  EXPECT_FALSE(enabled(Level::Info, "varu_core"));  // still the default
}

TEST_F(LogTest, RotationAboveFiveMiB) {
  const auto logs = dir_.path();
  auto make = [&](std::size_t size) {
    std::ofstream(logs / "launcher.log", std::ios::binary | std::ios::trunc) << std::string(size, 'a');
  };
  // Exactly the limit is not above it, so the file stays in place.
  make(kLogRotateSize);
  rotate_log_file(logs);
  EXPECT_TRUE(std::filesystem::exists(logs / "launcher.log"));
  EXPECT_FALSE(std::filesystem::exists(logs / "launcher.old.log"));

  // An earlier old log is there to be replaced: the size check shows launcher.old.log now holds
  // the big file, not "older".
  dir_.write("launcher.old.log", "older");
  make(kLogRotateSize + 1);
  rotate_log_file(logs);
  EXPECT_FALSE(std::filesystem::exists(logs / "launcher.log"));
  EXPECT_EQ(std::filesystem::file_size(logs / "launcher.old.log"), kLogRotateSize + 1);

  rotate_log_file(dir_ / "nowhere");  // nothing to move: no failure
}

TEST_F(LogTest, AppLoggingInstallsOnceWithItsFileAndFilter) {
  // A filter that doesn't parse falls back to the app default, under which Info shows for
  // varu_launcher_lib but not for varu_core::http.
  setenv("VARU_LOG", "not a filter!", 1);
  const auto root = dir_ / "data";
  auto path = install_app_logging(root);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, root / "logs" / "launcher.log");
  EXPECT_EQ(log_file_path(), path);

  info("varu_launcher_lib", "started");
  info("varu_core::http", "not shown at info");
  warn("varu_core::http", "shown");

  // A second installation (app or dev host) changes nothing.
  EXPECT_EQ(install_app_logging(dir_ / "other"), path);
  install_dev_host_logging();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other"));
  // The dev host's default would let varu_dev::host through at Info, so this shows the app's
  // filter is still in force.
  EXPECT_FALSE(enabled(Level::Info, "varu_dev"));

  auto lines = lines_of(*path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("varu_launcher_lib: started"));
  EXPECT_TRUE(lines[1].ends_with("varu_core::http: shown"));
}

}  // namespace
}  // namespace varu::core::log
