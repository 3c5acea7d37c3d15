/*
 * Holds the JSON of compatibility answers to exact text, so key order and omitted keys count as
 * much as the values. A table of cases drives the three list writers, and a second test builds one
 * whole answer and compares it with a committed sample file. Reordering or renaming a field fails
 * here even where the JSON would mean the same.
 */
#include "content/compat/check_answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "core/json/sample_file_test_support.h"

namespace varu::content {
namespace {

TEST(CompatCheckAnswerLists, KeyAlwaysWrittenEachRecordInOrder) {
  using Write = std::function<void(nlohmann::ordered_json&)>;
  // `std::function` gives the differing lambdas one type, so they can share a table with the text
  // each must produce.
  const struct {
    const char* name;
    Write write;
    std::string json;
  } cases[] = {
      {"no problems", [](auto& o) { write_why_list(o, "problems", {}); }, R"({"problems":[]})"},
      {"two problems",
       [](auto& o) {
         // The empty first member of `NoVersion` leaves no key behind: the expected record goes
         // from `code` straight to `minecraft`.
         write_why_list(o, "warnings",
                        {Why(why::DoesntFit{}), Why(why::NoVersion{std::nullopt, "1.20.1", game::Loader::Fabric})});
       },
       R"({"warnings":[{"code":"doesntFit"},{"code":"noVersion","minecraft":"1.20.1","loader":"fabric"}]})"},
      {"no installs", [](auto& o) { write_planned_installs(o, "installs", {}); }, R"({"installs":[]})"},
      {"new install without a channel",
       [](auto& o) {
         // Leaves `channel`, `from` and `dependency` at their defaults, which come out as
         // "release", no key at all and false.
         write_planned_installs(o, "changes",
                                {{.project_id = "P", .version_id = "V", .title = "Pea", .version = "1.0"}});
       },
       R"({"changes":[{"projectId":"P","versionId":"V","title":"Pea","version":"1.0","channel":"release","dependency":false}]})"},
      {"replacing an installed version",
       [](auto& o) {
         // Sets every member, so a given channel passes through unchanged and `from` shows up
         // between `channel` and `dependency`.
         write_planned_installs(o, "installs",
                                {{.project_id = "Q",
                                  .version_id = "W",
                                  .title = "Queue",
                                  .version = "2.0-b",
                                  .channel = "beta",
                                  .from = "1.9",
                                  .dependency = true}});
       },
       R"({"installs":[{"projectId":"Q","versionId":"W","title":"Queue","version":"2.0-b","channel":"beta","from":"1.9","dependency":true}]})"},
      {"no files", [](auto& o) { write_file_refs(o, "enable", {}); }, R"({"enable":[]})"},
      {"two files",
       [](auto& o) {
         write_file_refs(o, "disable", {{"a.jar", "Alpha"}, {"b.jar.disabled", "Beta"}});
       },
       R"({"disable":[{"file":"a.jar","title":"Alpha"},{"file":"b.jar.disabled","title":"Beta"}]})"},
  };
  for (const auto& c : cases) {
    // A fresh object for each case keeps one case's key out of the next one's text.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    c.write(o);
    EXPECT_EQ(o.dump(), c.json) << c.name;
  }
}

// A full answer, held to the committed bytes: a reason of each list, an
// option of every kind (with and without files to turn on and off), a mod
// held back.
TEST(CompatCheckAnswer, WritesTheCommittedBytes) {
  const PlannedInstall install{.project_id = "P", .version_id = "V", .title = "Pea", .version = "1.0"};
  CheckAnswer answer{.checked = true, .ok = false};
  answer.problems = {Why(why::NoVersion{"pea", "1.21", game::Loader::Quilt})};
  answer.warnings = {Why(why::DoesntFit{})};
  // Pushed in enum order, so an option's index equals its kind's value. The assignments below rely
  // on this: 1 is `Version`, 4 `TurnOff`, 5 `TurnOn` and 6 `Repair`.
  for (OptionKind kind : {OptionKind::Asked, OptionKind::Version, OptionKind::WithOthers, OptionKind::Anyway,
                          OptionKind::TurnOff, OptionKind::TurnOn, OptionKind::Repair})
    answer.options.push_back(CheckOption{.kind = kind});
  answer.options[1].installs = {install};
  answer.options[4].disable = {{"a.jar", "Alpha"}};
  answer.options[5].enable = {{"b.jar.disabled", "Beta"}};
  answer.options[6].installs = {install};
  answer.options[6].disable = {{"c.jar", "Gamma"}};
  // The empty `version` covers a mod for which no version was taken.
  answer.held_back = {
      {.project_id = "Q", .title = "Queue", .version = "", .newer = "3.0", .why = Why(why::DoesntFit{})}};
  // The indent of 2 is part of the compared text, so the sample has to be stored in the same
  // layout.
  const std::string text = check_answer_json(answer).dump(2);
  EXPECT_EQ(core::json::testing::committed_sample("src/content/compat/testdata/check_answer.json", text), text);
  // An untouched answer still writes all its keys.
  EXPECT_EQ(check_answer_json(CheckAnswer{}).dump(),
            R"({"checked":false,"ok":false,"problems":[],"options":[],"heldBack":[],"warnings":[]})");
}

}  // namespace
}  // namespace varu::content
