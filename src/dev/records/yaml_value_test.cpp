/*
 * Checks the conversion of YAML text to a value tree, first on fixed texts with known results and
 * then against ruamel.yaml. `read_ok` and `failure` wrap the reader for the fixed cases and return
 * the tree or the user's message. For the comparison, `Generator` writes random manifests, a
 * Python script parses the same files and writes its trees as one JSON list, and `same_tree`
 * compares them pair by pair. Non-finite floats need special care there, because JSON has no
 * number for them.
 */
#include "dev/records/yaml_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

YamlValue read_ok(const std::string& text) {
  auto r = read_yaml_value(text, "varu-dev.yml");
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : core::error_user_message(r.error()));
  // A failed read is already recorded by the expectation above; a null value lets the test go on
  // without touching a missing result.
  return r ? *r : YamlValue();
}

std::string failure(const std::string& text, std::string_view file = "varu-dev.yml") {
  auto r = read_yaml_value(text, file);
  // An unexpected success returns the tree behind a prefix, so the caller's comparison fails and
  // prints what was read.
  if (r) return "read: " + r->dump();
  EXPECT_EQ(core::error_code(r.error()), "dev_manifest_invalid");
  return core::error_user_message(r.error());
}

TEST(YamlValue, EmptyTextsAndDocuments) {
  EXPECT_TRUE(read_ok("").is_null());
  EXPECT_TRUE(read_ok("# only\n   # comments\n").is_null());
  // The second document would fail its conversion; it is never converted.
  EXPECT_EQ(read_ok("a: 1\n---\n{b: !!int ten}\n"), YamlValue::parse(R"({"a":1})"));
  // A syntax error anywhere in the text fails it.
  EXPECT_EQ(failure("a: 1\n---\nb: [1\n"), "varu-dev.yml isn't valid YAML.");
}

TEST(YamlValue, SyntaxErrorNamesItsPlace) {
  std::string text;
  for (int i = 1; i <= 11; ++i) text += "k" + std::to_string(i) + ": v\n";
  const std::size_t line_start = text.size();
  text += "a: b: c\n";
  auto r = read_yaml_value(text, "plugin.yml");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(core::error_user_message(r.error()), "plugin.yml isn't valid YAML.");
  const auto detail = core::error_detail(r.error());
  ASSERT_TRUE(detail.has_value());
  // In "a: b: c" the second colon is four bytes into the line, hence column 5.
  EXPECT_TRUE(detail->ends_with(" at byte " + std::to_string(line_start + 4) + " line 12 column 5")) << *detail;
  EXPECT_FALSE(detail->starts_with(" at")) << *detail;  // the reader's own words come first
}

TEST(YamlValue, ScalarsAreTypedByTheCoreSchema) {
  struct Case {
    std::string yaml;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"[~, null, Null, NULL, ]", R"([null,null,null,null])"},
      {"[true, True, FALSE, yes, on, no]", R"([true,true,false,"yes","on","no"])"},
      {"[0, -1, +12, 0o17, 0x1F, 9223372036854775807, 18446744073709551615]",
       R"([0,-1,12,15,31,9223372036854775807,18446744073709551615])"},
      {"[1.5, -2.25, 3e2, .5, 1.]", R"([1.5,-2.25,300.0,0.5,1.0])"},
      {"[.inf, -.Inf, .NAN, 1e400]", R"([".inf","-.Inf",".NAN","1e400"])"},
      // What other readers type beyond the core schema stays text here.
      {"[1_000, 0b101, 2001-12-14, 0o8, 1:30]", R"(["1_000","0b101","2001-12-14","0o8","1:30"])"},
      // Quoted, block and non-core tagged scalars are text.
      {"['1', \"true\", !!str 2, !custom 3, '~']", R"(["1","true","2","3","~"])"},
      {"a: |\n  12\nb: >-\n  null\n", R"({"a":"12\n","b":"null"})"},
      {"[!!int 10, !!float 2, !!bool TRUE, !!null ~]", R"([10,2.0,true,null])"},
  };
  // nlohmann compares an integer and a float by value, so what is checked here is the number and
  // not which of the two kinds holds it.
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.yaml), YamlValue::parse(c.json)) << c.yaml;
  // Each text contradicts its tag: "yes", for one, is no boolean of the core schema.
  for (std::string bad : {"!!int ten", "[!!float x]", "{a: !!bool yes}", "!!null nil"})
    EXPECT_EQ(failure(bad), "varu-dev.yml isn't valid: a value couldn't be read.") << bad;
}

TEST(YamlValue, KeysBecomeTextInByteOrder) {
  // 0x10 becomes the integer 16 before it is a key, while 1.50 keeps its zero because a real is
  // taken as written.
  const YamlValue v = read_ok("b: 1\nB: 2\na: 3\n0x10: 4\ntrue: 5\n1.50: 6\n");
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // Byte order puts digits before capitals and capitals before small letters; "1.50" precedes "16"
  // because "." sorts below "6".
  EXPECT_EQ(keys, (std::vector<std::string>{"1.50", "16", "B", "a", "b", "true"}));
  // An integer key 1 and a text key "1" are one key: the later entry stays.
  EXPECT_EQ(read_ok("{1: a, '1': b}"), YamlValue::parse(R"({"1":"b"})"));
  EXPECT_EQ(read_ok("{'1': b, 1: a}"), YamlValue::parse(R"({"1":"a"})"));
  // Null, list and object keys, in flow and block form. The last text has a good entry first, so
  // the error must also be found midway through an object.
  for (std::string bad : {"{~: a}", "? [1]\n: a\n", "{? : a}", "?\n: a\n", "{x: 1, ? {a: 1} : 2}"})
    EXPECT_EQ(failure(bad), "varu-dev.yml isn't valid: a key must be a string.") << bad;
  // The reader takes an empty key in a flow mapping only after "?".
  EXPECT_EQ(failure("{: a}"), "varu-dev.yml isn't valid YAML.");
}

TEST(YamlValue, AliasesResolveAndTheirExpansionIsBounded) {
  const YamlValue v = read_ok("a: &x {k: [1, 2]}\nb: *x\n");
  EXPECT_EQ(v["a"], v["b"]);
  EXPECT_EQ(v["b"], YamlValue::parse(R"({"k":[1,2]})"));
  // Nine levels of ten aliases each: 10^9 values from a text of 1 KiB.
  std::string bomb = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    const std::string prev = "*l" + std::to_string(i - 1);
    bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += (j ? ", " : "") + prev;
    bomb += "]\n";
  }
  EXPECT_EQ(failure(bomb), "varu-dev.yml isn't valid: its aliases expand past 1,000,000 values.");
}

// ---- agreement with ruamel.yaml ----

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string manifest() {
    // Each manifest is a text of its own, so it can't name anchors of an earlier one. The counter
    // for names runs on, which keeps them distinct.
    anchors_.clear();
    std::string out;
    block_map(out, 0, 3);
    return out;
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1.
  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string scalar() {
    // Chosen around the typing rules: numbers in each base, words that other YAML readers take for
    // booleans, quoted numbers, special floats, small flow collections and the largest unsigned
    // integer.
    static const std::vector<std::string> pool = {"1",           "-7",
                                                  "+3",          "0",
                                                  "42",          "0x1F",
                                                  "0o17",        "1.5",
                                                  "-2.25",       "true",
                                                  "False",       "null",
                                                  "~",           "hello",
                                                  "a-b_c",       "\"quoted\"",
                                                  "'single'",    "\"1\"",
                                                  "'yes'",       "yes",
                                                  "no",          "on",
                                                  "plain text",  ".inf",
                                                  "-.inf",       ".nan",
                                                  "\"tab\\tx\"", "java -jar 'x y.jar'",
                                                  "./start.sh",  "/^\\[Timings\\]/",
                                                  "25565",       "{a: 1}",
                                                  "[1, two]",    "[]",
                                                  "{}",          "'It''s'",
                                                  "\"é\"",       "x:y",
                                                  "1e3",         "18446744073709551615"};
    return pool[roll(static_cast<int>(pool.size()))];
  }

  std::string key() {
    static const std::vector<std::string> keys = {"servers", "run",     "id", "name",         "ports", "env", "a",
                                                  "B",       "actions", "x1", "'quoted key'", "1",     "k-2", "Z"};
    return keys[roll(static_cast<int>(keys.size()))];
  }

  void value(std::string& out, int indent, int depth) {
    // At depth 0 the roll is fixed to the scalar branch, which stops the nesting. Otherwise half
    // the values are scalars, a fifth are maps, a fifth are lists and a tenth are aliases.
    const int r = depth > 0 ? roll(10) : 0;
    if (r < 5) {
      out += " " + scalar() + "\n";
    } else if (r < 7) {
      // The anchor stands on the key's own line, and the collection it marks follows, indented by
      // two more spaces.
      out += anchor();
      out += "\n";
      block_map(out, indent + 2, depth - 1);
    } else if (r < 9) {
      out += anchor();
      out += "\n";
      block_list(out, indent + 2, depth - 1);
    } else if (!anchors_.empty()) {
      out += " *" + anchors_[roll(static_cast<int>(anchors_.size()))] + "\n";
    } else {
      // Stands in for an alias while no anchor is complete; the text lines are indented past the
      // key so that they belong to the block.
      out += " |\n" + std::string(indent + 2, ' ') + "block text\n" + std::string(indent + 2, ' ') + "more\n";
    }
  }

  std::string anchor() {
    // About one collection in six gets an anchor. The name waits in pending_ for the `block_map`
    // or `block_list` called next.
    if (roll(6) != 0) return "";
    // A new anchor only becomes usable after its node is complete.
    pending_ = "n" + std::to_string(next_++);
    return " &" + pending_;
  }

  void block_map(std::string& out, int indent, int depth) {
    // Taken over and cleared before any child is written, because a nested collection puts its own
    // name in pending_.
    const std::string mark = pending_;
    pending_.clear();
    std::vector<std::string> used;
    const int n = 1 + roll(4);
    for (int i = 0; i < n; ++i) {
      std::string k = key();
      // A repeated key is skipped, so a map may have fewer than n entries, but never none: the
      // first key can't be a repeat.
      if (std::find(used.begin(), used.end(), k) != used.end()) continue;
      // Keys stay distinct: the peer refuses repeats (and takes 1 and true as one).
      used.push_back(k);
      out += std::string(indent, ' ') + k + ":";
      value(out, indent, depth);
    }
    // Added after the last entry, so nothing inside the map can name it; the reader would refuse
    // such an alias.
    if (!mark.empty()) anchors_.push_back(mark);
  }

  void block_list(std::string& out, int indent, int depth) {
    const std::string mark = pending_;
    pending_.clear();
    const int n = 1 + roll(3);
    for (int i = 0; i < n; ++i) {
      out += std::string(indent, ' ') + "-";
      if (depth > 0 && roll(3) == 0) {
        out += "\n";
        // pending_ is empty at this point, so a map inside a list never gets an anchor.
        block_map(out, indent + 2, depth - 1);
      } else {
        out += " " + scalar() + "\n";
      }
    }
    if (!mark.empty()) anchors_.push_back(mark);
  }

  std::mt19937 rng_;
  std::vector<std::string> anchors_;
  std::string pending_;
  int next_ = 0;
};

// Non-finite floats come back from the peer as this prefix and "inf",
// "-inf" or "nan"; ours keep their text.
bool same_tree(const YamlValue& ours, const YamlValue& theirs) {
  if (theirs.is_string() && theirs.get<std::string>().starts_with("\x01nonfinite:")) {
    if (!ours.is_string()) return false;
    std::string t = ours.get<std::string>();
    // The core schema allows .inf, .Inf and .INF, and ours keeps the spelling, so case and a
    // leading "+" are evened out first: "-.INF" then matches the peer's "-inf".
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t.starts_with('+')) t.erase(0, 1);
    // 11 is the length of the prefix: one control character and the ten of "nonfinite:".
    const std::string want = theirs.get<std::string>().substr(11);
    return (want == "inf" && t == ".inf") || (want == "-inf" && t == "-.inf") || (want == "nan" && t == ".nan");
  }
  if (ours.is_object() && theirs.is_object()) {
    // Equal sizes, with each of our keys found in theirs, mean that both have the same keys.
    if (ours.size() != theirs.size()) return false;
    for (const auto& [k, v] : ours.items())
      if (!theirs.contains(k) || !same_tree(v, theirs.at(k))) return false;
    return true;
  }
  if (ours.is_array() && theirs.is_array()) {
    if (ours.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i)
      if (!same_tree(ours[i], theirs[i])) return false;
    return true;
  }
  // Reached by scalars and by values of different kinds; the latter compare unequal, except for
  // numbers of equal value.
  return ours == theirs;
}

TEST(YamlValue, AgreesWithRuamel) {
  testing::TempDir dir;
  // Shapes the generator never writes: an empty text, comments alone, a second document, tags,
  // folded text and a list at the top.
  std::vector<std::string> texts = {"",
                                    "# nothing\n",
                                    "a: 1\n---\nb: 2\n",
                                    "a: &x {k: [1, 2]}\nb: *x\n",
                                    "{1: a, '1': b}",
                                    "servers:\nversion: 1\n",
                                    "[~, null, true, False, 0x1F, 0o17, +3, -0, 1.5, .inf, -.INF, .nan]",
                                    "a: |\n  x\n  y\nb: >\n  folded\n  text\n",
                                    "\"é\": 'ü'\n",
                                    "[!!int 10, !!str 3, !!float 1]",
                                    "key: [a, {b: c}, [d]]\n",
                                    "- 1\n- - 2\n  - 3\n"};
  // A fixed seed, so that a disagreement can be looked at again.
  Generator gen(83);
  for (int i = 0; i < 300; ++i) texts.push_back(gen.manifest());
  nlohmann::json files = nlohmann::json::array();
  for (std::size_t i = 0; i < texts.size(); ++i)
    files.push_back(dir.write("in/" + std::to_string(i) + ".yml", texts[i]).string());
  const fs::path list = dir.write("files.json", files.dump());
  // Booleans are turned to key text before the general str(), which would give "True" where ours
  // has "true". All documents are loaded but only the first is converted, as `read_yaml_value`
  // does.
  const fs::path script =
      dir.write("peer.py",
                "import json, math, sys\n"
                "from ruamel.yaml import YAML\n"
                "y = YAML(typ='safe', pure=True)\n"
                "def conv(v):\n"
                "    if isinstance(v, dict):\n"
                "        return {key(k): conv(x) for k, x in v.items()}\n"
                "    if isinstance(v, list):\n"
                "        return [conv(x) for x in v]\n"
                "    if isinstance(v, float) and not math.isfinite(v):\n"
                "        return '\\x01nonfinite:' + ('nan' if v != v else ('inf' if v > 0 else '-inf'))\n"
                "    return v\n"
                "def key(k):\n"
                "    if isinstance(k, bool):\n"
                "        return 'true' if k else 'false'\n"
                "    return str(k)\n"
                "out = []\n"
                "for f in json.load(open(sys.argv[1])):\n"
                "    try:\n"
                "        docs = list(y.load_all(open(f, encoding='utf-8').read()))\n"
                "        out.append(conv(docs[0]) if docs else None)\n"
                "    except Exception as e:\n"
                "        out.append({'\\x01error': str(e)})\n"
                "json.dump(out, open(sys.argv[2], 'w'))\n");
  const fs::path answer = dir / "answer.json";
  ASSERT_EQ(testing::run_debian_python(script.string(), {list.string(), answer.string()}), 0);
  const auto theirs = nlohmann::json::parse(testing::TempDir::read(answer));
  // Stops here on a short answer, since the loop below indexes both lists together.
  ASSERT_EQ(theirs.size(), texts.size());
  std::size_t refused = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto ours = read_yaml_value(texts[i], "varu-dev.yml");
    refused += !ours.has_value();
    if (theirs[i].is_object() && theirs[i].contains("\x01error")) {
      EXPECT_FALSE(ours.has_value()) << texts[i] << "\nthe peer refused it: " << theirs[i].dump();
      continue;
    }
    ASSERT_TRUE(ours.has_value()) << texts[i];
    EXPECT_TRUE(same_tree(*ours, theirs[i]))
        << texts[i] << "\nours:   " << ours->dump() << "\ntheirs: " << theirs[i].dump();
  }
  // With 312 texts, at most 30 may be refused. Without this limit, a generator that wrote mostly
  // invalid YAML would leave few trees to compare.
  EXPECT_LT(refused, texts.size() / 10);  // the generated texts are mostly valid
}

}  // namespace
}  // namespace varu::dev
