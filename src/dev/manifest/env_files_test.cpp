/*
 * Checks the env file functions from single lines up to files on disk. The parsing tests compare
 * fields and raw text, the rendering tests compare whole files to show what a change leaves alone,
 * and the last test builds a workspace in a temporary folder to check order, skipping and
 * precedence.
 */
#include "dev/manifest/env_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using Kind = EnvLine::Kind;

TEST(EnvFiles, ParsesEachFormOfLine) {
  struct Case {
    std::string line;
    Kind kind;
    std::string key, value, rest;
    std::optional<char> quote;
    bool exported;
  };
  // Columns follow Case: line, kind, key, value, rest, quote, exported. In the double-quoted case
  // `\n` becomes a line feed but `\t` just "t", hence "d" followed by "te"; the single-quoted case
  // keeps its backslashes. The unclosed quote gives a value without the opening quote, its `\n`
  // still two characters, and no `quote`.
  const std::vector<Case> cases = {
      {"A=1", Kind::Entry, "A", "1", "", std::nullopt, false},
      {"A=x # note", Kind::Entry, "A", "x", " # note", std::nullopt, false},
      {"A=x\t# note", Kind::Entry, "A", "x", "\t# note", std::nullopt, false},
      {"A=a#b", Kind::Entry, "A", "a#b", "", std::nullopt, false},
      {"A=   # only a comment", Kind::Entry, "A", "# only a comment", "", std::nullopt, false},
      {"  A =  spaced  ", Kind::Entry, "A", "spaced", "", std::nullopt, false},
      {R"(A="q\"b\\c\nd\te")", Kind::Entry, "A",
       "q\"b\\c\nd"
       "te",
       "", '"', false},
      {R"(A='k\n\\')", Kind::Entry, "A", R"(k\n\\)", "", '\'', false},
      {R"(A="open \n)", Kind::Entry, "A", R"(open \n)", "", std::nullopt, false},
      {R"(A="x"tail # c)", Kind::Entry, "A", "x", "tail # c", '"', false},
      {"A=$HOME/x", Kind::Entry, "A", "$HOME/x", "", std::nullopt, false},
      {"export A=1", Kind::Entry, "A", "1", "", std::nullopt, true},
      {"export  A=1", Kind::Entry, "A", "1", "", std::nullopt, true},
      {"export\tA=1", Kind::Other, "", "", "", std::nullopt, false},
      {"MY VAR=1", Kind::Other, "", "", "", std::nullopt, false},
      {"1A=1", Kind::Other, "", "", "", std::nullopt, false},
      {"_=1", Kind::Entry, "_", "1", "", std::nullopt, false},
      {"# A=1", Kind::Other, "", "", "", std::nullopt, false},
      {"no equals", Kind::Other, "", "", "", std::nullopt, false},
      {"   ", Kind::Other, "", "", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const EnvLine l = parse_env_line(c.line);
    EXPECT_EQ(l.kind, c.kind) << c.line;
    EXPECT_EQ(l.raw, c.line);
    // For lines that are no entry only the kind and the raw text count; their other columns are
    // fillers.
    if (c.kind != Kind::Entry) continue;
    EXPECT_EQ(l.key, c.key) << c.line;
    EXPECT_EQ(l.value, c.value) << c.line;
    EXPECT_EQ(l.rest, c.rest) << c.line;
    EXPECT_EQ(l.quote, c.quote) << c.line;
    EXPECT_EQ(l.exported, c.exported) << c.line;
  }
}

TEST(EnvFiles, ParseThenRenderGivesTheFileBack) {
  // Holds odd spacing around C and a line that is no assignment, which survive only because
  // rendering uses the raw text.
  const std::string text = "# comment\n\nA=1 # one\nexport B='two'\n  C = \"x y\"  \nnot a line\n";
  EXPECT_EQ(render_env_file(parse_env_file(text)), text);
  // Line feeds only, a final line feed added, no line added.
  EXPECT_EQ(render_env_file(parse_env_file("A=1\r\nB=2")), "A=1\nB=2\n");
  EXPECT_EQ(parse_env_file("A=1\n").size(), 1u);
  EXPECT_EQ(render_env_file(parse_env_file("")), "");
  // A carriage return not before a line feed is the line's own.
  EXPECT_EQ(render_env_file(parse_env_file("A=1\rB=2\n")), "A=1\rB=2\n");
}

TEST(EnvFiles, SettingAValueKeepsTheLinesForm) {
  auto lines = parse_env_file("A=1\n  B=x # keep\nexport C='v'\nA=2\nD=\"q\"\n");
  set_env_entry(lines, "A", "3");           // only the last A
  set_env_entry(lines, "B", "with space");  // quoted now, comment kept, leading blanks gone
  set_env_entry(lines, "C", "it's");        // single quotes no longer fit
  set_env_entry(lines, "D", "q");           // equal: untouched
  set_env_entry(lines, "E", "$money");      // appended, quoted
  set_env_entry(lines, "F", "");            // appended as ""
  // The first A keeps 1 since the last one was set. B loses its two leading blanks because its
  // line is rebuilt from the fields, while D keeps quotes it doesn't need because an equal value
  // rebuilds nothing.
  EXPECT_EQ(render_env_file(lines),
            "A=1\nB=\"with space\" # keep\nexport C=\"it's\"\nA=3\nD=\"q\"\nE=\"$money\"\nF=\"\"\n");
  std::vector<EnvLine> empty;
  set_env_entry(empty, "K", "v");
  EXPECT_EQ(render_env_file(empty), "K=v\n");
  EXPECT_EQ(env_export_line("K", "a\"b\\c\nd", false, '"', ""), R"(K="a\"b\\c\nd")");
  // "plain" could stand bare, but a given quote is kept wherever the value allows it.
  EXPECT_EQ(env_export_line("K", "plain", true, '\'', " #x"), "export K='plain' #x");
}

TEST(EnvFiles, CommentsDescribeVariables) {
  // PORT and HOST share one block, with "# OLD=1" left out of it. The blank line drops the next
  // comment, so X has no description and is missing from the map. "# first" comes after the entry
  // Y and so starts a new block without "block"; the second Z has a comment of its own, but the
  // key is already described.
  const auto d = env_descriptions(
      parse_env_file("# The port\n# of the game\n# OLD=1\nPORT=1\nHOST=2\n\n# cancelled by the blank\n\nX=1\n"
                     "# block\nY=1 # inline wins\n# first\nZ=1\nZ=2 # second\n"));
  EXPECT_EQ(
      d,
      (std::map<std::string, std::string>{
          {"HOST", "The port of the game"}, {"PORT", "The port of the game"}, {"Y", "inline wins"}, {"Z", "first"}}));
}

TEST(EnvFiles, WorkspaceFilesInOrderAndInsideTheFolder) {
  testing::TempDir dir;
  const auto ws = dir / "ws";
  dir.write("ws/.env", "A=1\nB=1\nB=2\n");
  dir.write("ws/local.env", "B=3\nC=3\n");
  dir.write("ws/bad.env", std::string("D=\xff\n"));
  dir.write("outside.env", "A=9\n");
  const std::vector<std::string> files = {".env", "missing.env", "local.env", "../outside.env", "bad.env"};
  // missing.env stays in the list, as only entries leading out of the folder are dropped; whether
  // a file can be read matters later, in read_env_files.
  EXPECT_EQ(env_file_paths(ws, files),
            (std::vector<std::filesystem::path>{ws / ".env", ws / "missing.env", ws / "local.env", ws / "bad.env"}));
  // B goes from 1 to 2 within .env and to 3 in local.env. A stays 1 because outside.env is never
  // read, and D is absent because the byte 0xff can't occur in UTF-8.
  EXPECT_EQ(read_env_files(ws, files), (std::map<std::string, std::string>{{"A", "1"}, {"B", "3"}, {"C", "3"}}));
}

}  // namespace
}  // namespace varu::dev
