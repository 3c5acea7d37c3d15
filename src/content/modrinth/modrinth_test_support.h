// The Modrinth client's test fixture: a client on a loopback fake of the API,
// driven by a hand-moved clock, with its log lines in a file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "content/modrinth/client.h"
#include "content/modrinth/clock_test_support.h"
#include "core/http/factories.h"
#include "core/log.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/temp_dir.h"

namespace varu::content {

class ModrinthTest : public ::testing::Test {
 protected:
  static constexpr const char* kSite = "https://modrinth.test";

  // The body runs once all members exist, so the fake can already give its address. The client
  // shares clock_ with the fixture, so a test that moves the clock moves the client's time too.
  ModrinthTest() : clock_(std::make_shared<SteppingClock>()) {
    auto made = modrinth_client_with_base(core::shared_http_client(), fake_.v2(), kSite, clock_);
    EXPECT_TRUE(made);
    client_ = std::move(*made);
  }

  void SetUp() override {
    core::log::Config config;
    config.filter = *core::log::Filter::parse("varu_content::modrinth=debug");
    config.file = log_file_;
    config.to_stderr = false;
    ASSERT_TRUE(core::log::configure(config));
  }
  // Runs before the members are destroyed, so logging is reset while dir_ still exists.
  void TearDown() override { core::log::reset(); }

  std::string log() const { return varu::testing::TempDir::read(log_file_); }
  // Counts overlapping matches, since each search starts one character after the last hit: "aa" is
  // found twice in "aaa".
  static std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  ModrinthClient& client() { return *client_; }

  // Declaration order matters: log_file_ is built from dir_, and client_ comes last so the fixture
  // lets go of it before fake_ and clock_.
  varu::testing::TempDir dir_;
  std::filesystem::path log_file_ = dir_ / "test.log";
  varu::testing::FakeModrinth fake_;
  std::shared_ptr<SteppingClock> clock_;
  std::shared_ptr<ModrinthClient> client_;
};

inline const core::AreaError* area(const core::CoreError& e) { return e.get<core::AreaError>(); }
// An AreaError gives its own code; the other kinds map to fixed words, with "other" for what is
// left.
inline std::string code_of(const core::CoreError& e) {
  if (const auto* a = area(e)) return a->said.code;
  if (e.is<core::NetworkError>()) return "network";
  if (e.is<core::JsonError>()) return "json";
  if (e.is<core::NotFoundError>()) return "not_found";
  if (e.is<core::InvalidInputError>()) return "invalid_input";
  if (e.is<core::CancelledError>()) return "cancelled";
  return "other";
}

}  // namespace varu::content
