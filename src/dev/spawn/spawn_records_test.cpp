/*
 * Checks the exact JSON text of failures, the combined error of a spawn that got nobody in game,
 * and the key order of an outcome. Whole dumps are compared where possible, so a renamed,
 * reordered or extra key fails the test. Everything is built in memory, with no server or client
 * started.
 */
#include "dev/spawn/spawn_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/command_error.h"

namespace varu::dev {
namespace {

TEST(SpawnRecords, NamedErrorsAndTheErrorOfASpawnWithNobodyInGame) {
  EXPECT_EQ(named_error_value("bot1", core::CoreError::area("dev_budget", "No memory.")).dump(),
            R"({"code":"dev_budget","message":"No memory.","name":"bot1"})");
  // Three kinds of failure: the first with a detail padded by white space, the second without one,
  // and the third not an area error at all, to show that its code and message are derived too.
  const std::vector<ClientFailure> failed{
      client_failure("Tester1", core::CoreError::area("dev_client_timeout", "Tester1 wasn't in game after 10 s (it "
                                                                            "was still loading).", {}, "  tail\n")),
      client_failure("Tester2", core::CoreError::area("dev_client_crashed", "Tester2 stopped before getting in game.")),
      client_failure("Tester3", core::CoreError::invalid_input("bad")),
  };
  // The record keeps the detail untrimmed. Only the combined error trims.
  EXPECT_EQ(named_error_value(failed[0]).dump(),
            R"({"code":"dev_client_timeout","detail":"  tail\n","message":"Tester1 wasn't in game after 10 s (it was )"
            R"(still loading).","name":"Tester1"})");
  const core::CoreError all = spawn_failed_error(failed);
  EXPECT_EQ(core::error_code(all), "dev_client_timeout");
  EXPECT_EQ(core::error_user_message(all), "Tester1 wasn't in game after 10 s (it was still loading).");
  // "  tail\n" loses its leading spaces to the trim, but its newline is now inside the text.
  // Together with the one put before "Tester2" it makes the blank line expected here.
  EXPECT_EQ(core::error_detail(all),
            "tail\n\nTester2: Tester2 stopped before getting in game.\nTester3: " + failed[2].message);
  // Without a detail of its own, the first failure's lines start the text.
  EXPECT_EQ(core::error_detail(spawn_failed_error({failed[1], failed[0]})),
            "Tester1: Tester1 wasn't in game after 10 s (it was still loading).");
}

// The keys are collected by iterating, which gives insertion order for an ordered_json.
TEST(SpawnRecords, TheOutcomesKeysInTheirOrder) {
  SpawnOutcome outcome;
  outcome.clients.push_back(ClientInfo{.id = "tester1", .name = "Tester1"});
  outcome.failed.push_back(ClientFailure{.name = "Tester2", .code = "dev_client_timeout", .message = "m"});
  outcome.whitelisted = {"Tester1", "Tester2"};
  outcome.template_info = TemplateInfo{.instance_id = "dev-clients-1-21-4", .minecraft = "1.21.4"};
  outcome.template_ms = 12;
  outcome.cds_warm = true;
  outcome.ms = 345;
  const auto value = spawn_outcome_value(outcome);
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"clients", "failed", "whitelisted", "template", "templateMs", "cdsWarm",
                                            "ms"}));
  // The clients were written by the one-argument form, so this also covers its handing over to the
  // other.
  EXPECT_EQ(value["clients"][0]["name"], "Tester1");
  EXPECT_EQ(value["failed"][0].dump(), R"({"code":"dev_client_timeout","message":"m","name":"Tester2"})");
  EXPECT_EQ(value["template"]["cdsArchive"], "");
  EXPECT_EQ(value["templateMs"], 12);
  EXPECT_EQ(value["cdsWarm"], true);
  EXPECT_EQ(value["ms"], 345);
}

}  // namespace
}  // namespace varu::dev
