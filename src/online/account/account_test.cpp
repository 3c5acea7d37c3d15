/*
 * Exercises the account state against a temporary folder and a loopback service. The state tests
 * load an account, change it, then compare memory, the file and the recorded announcements,
 * including damaged files, failed writes and two threads at once. The send tests drive replies and
 * failures through varu_api_send and check the api_down flag together with the wake-up it leaves.
 * Each bench has its own folder and service, so the tests share no state.
 */
#include "online/account/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "online/account/account_test_support.h"
#include "tests/support/log_capture.h"

namespace varu::online {
namespace {

namespace fs = std::filesystem;
using testing::AccountBench;

// The path must start with "/", since the base address has no slash at its end.
ServiceRequest get(const AccountBench& bench, std::string_view path) {
  return ServiceRequest{.url = bench.service.base() + std::string(path)};
}

TEST(VaruAccountState, MadeFromTheFileWhichIsWrittenOnlyOnAChange) {
  AccountBench bench;
  {
    // First start: nothing on disk, nothing written.
    auto account = bench.make_at(bench.service.base() + "//");
    // Both slashes added to the address are gone.
    EXPECT_EQ(account->service, bench.service.base());
    EXPECT_EQ(varu_account_snapshot(*account), (VaruAccountState{.available = true}));
    // The flag is already false, so this changes nothing: no file appears and the listener isn't
    // called.
    update_varu_account_state(*account, [](VaruAccountState& s) { s.api_down = false; });
    EXPECT_FALSE(fs::exists(bench.state_file()));
    EXPECT_EQ(bench.change_count(), 0u);
  }
  {
    // `available` comes from the address; the rest from the file; an
    // unknown key goes at the next store.
    bench.dir.write("varu-account.json", R"({"available":false,"apiDown":true,"later":{"x":1}})");
    auto account = bench.make();
    // The file said available is false, but the bench gives an address, so it loads as true;
    // api_down is kept from the file.
    EXPECT_EQ(varu_account_snapshot(*account), (VaruAccountState{.available = true, .api_down = true}));
    update_varu_account_state(*account, [](VaruAccountState& s) { s.signed_in = true; });
    const std::string text = varu::testing::TempDir::read(bench.state_file());
    EXPECT_EQ(text.find("later"), std::string::npos) << text;
    // Asserted rather than expected, because the next check reads the first element.
    ASSERT_EQ(bench.change_count(), 1u);
    // Compared as text, so the order of the keys is held too, and the profile is written as null
    // rather than left out.
    EXPECT_EQ(bench.changes[0].dump(),
              R"({"available":true,"apiDown":true,"signedIn":true,"recovery":false,"profile":null})");
    EXPECT_EQ(parse_account_state_file(text).value(), varu_account_snapshot(*account));
  }
  // With the service off the same file loads as not available.
  EXPECT_FALSE(varu_account_snapshot(*bench.make_at(std::nullopt)).available);
}

// The file holds the e-mail and the Discord user: only its owner may read
// it, a new one and one an earlier version left readable alike.
TEST(VaruAccountState, TheFileIsPrivateAndAWiderOneIsTightenedWhenRewritten) {
  for (const bool existing : {false, true}) {
    AccountBench bench;
    if (existing) {
      bench.dir.write("varu-account.json", R"({"apiDown":false})");
      // Set explicitly, so the starting mode is 0644 whatever the process's umask is.
      fs::permissions(bench.state_file(), fs::perms(0644));
    }
    auto account = bench.make();
    // A real change is needed here: loading alone writes nothing, so the mode would stay as it
    // was.
    update_varu_account_state(*account, [](VaruAccountState& s) { s.signed_in = true; });
    struct stat st {};
    ASSERT_EQ(::stat(bench.state_file().c_str(), &st), 0) << existing;
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << existing;
  }
}

TEST(VaruAccountState, ADamagedFileIsIgnoredWithAWarningAndStays) {
  // Three kinds of damage: JSON that breaks off, valid JSON that isn't an object, and a field of
  // the wrong type.
  for (const std::string& damaged : {std::string("{"), std::string("true"), std::string("{\n  \"apiDown\": 3\n}")}) {
    AccountBench bench;
    bench.dir.write("varu-account.json", damaged);
    // Must exist before the account is made, since the warning is logged during loading.
    varu::testing::LogCapture log(bench.dir, "warn");
    auto account = bench.make();
    EXPECT_EQ(varu_account_snapshot(*account), (VaruAccountState{.available = true})) << damaged;
    EXPECT_EQ(log.count(bench.state_file().string() + " is damaged, ignoring it: "), 1u) << log.text();
    // The warning also says where in the file the parser stopped.
    EXPECT_EQ(log.count(" at line "), 1u) << log.text();
    EXPECT_EQ(varu::testing::TempDir::read(bench.state_file()), damaged);
  }
}

TEST(VaruAccountState, StagingKeepsItsOwnFileAndAFailedWriteIsLogged) {
  AccountBench bench;
  // A folder where the file would go: the write can't replace it.
  fs::create_directories(bench.state_file(core::ApiEnv::Staging) / "in-the-way");
  varu::testing::LogCapture log(bench.dir, "warn");
  auto account = bench.make_at(bench.service.base(), core::ApiEnv::Staging);
  EXPECT_EQ(account->state_path.filename(), "varu-account-staging.json");
  update_varu_account_state(*account, [](VaruAccountState& s) { s.recovery = true; });
  // The message names the production file even though the staging one failed, so the text to look
  // for is the same in both environments.
  EXPECT_EQ(log.count("couldn't save varu-account.json: "), 1u) << log.text();
  EXPECT_TRUE(varu_account_snapshot(*account).recovery) << "the state in memory keeps the change";
  // The listener is told before the file is written, so a failed save doesn't take the
  // announcement back.
  EXPECT_EQ(bench.change_count(), 1u);
  EXPECT_FALSE(fs::exists(bench.state_file()));
}

TEST(VaruApiSend, ApiDownFollowsTheAnswer) {
  struct Case {
    int status;
    std::string body;
    bool down;
  };
  // The 502 rows show that only a non-empty error string clears the flag. 530 and 531 hold the
  // upper edge of the gateway range, and 503, 500 and 404 show that other failures still count as
  // an answer.
  const std::vector<Case> cases{
      {502, "", true},
      {502, R"({"error":"limit"})", false},
      {502, R"({"error":""})", true},
      {504, "<html>gateway</html>", true},
      {520, "", true},
      {530, "", true},
      {531, "", false},
      {503, "", false},
      {500, "", false},
      {404, "", false},
      {200, "{}", false},
  };
  AccountBench bench;
  auto account = bench.make();
  for (const auto& c : cases) {
    // From the other side each time, so that every case changes the flag.
    update_varu_account_state(*account, [&](VaruAccountState& s) { s.api_down = !c.down; });
    // Empties any wake-up an earlier case left; otherwise a case that isn't down would find it
    // pending and fail below.
    while (account->availability.wait(core::async::Until::timeout(std::chrono::seconds(0))) ==
           core::async::ChangeNotice::Woken::Notified) {
    }
    bench.service.server().route("/x", varu::testing::Reply{.status = c.status, .body = c.body});
    auto reply = varu_api_send(*account, get(bench, "/x"));
    ASSERT_TRUE(reply) << c.status;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(varu_account_snapshot(*account).api_down, c.down) << c.status << " " << c.body;
    // A wake-up is pending exactly when the service counts as down.
    EXPECT_EQ(account->availability.pending(), c.down) << c.status << " " << c.body;
  }
}

TEST(VaruApiSend, NoAnswerSetsApiDownOnceAndLeavesOneWakeUp) {
  AccountBench bench;
  auto account = bench.make();
  // An answer over 4 MiB is no usable answer either.
  bench.service.server().route("/big", varu::testing::Reply{.body = std::string((4 << 20) + 1, 'x')});
  // The body is 4194305 bytes, one more than the limit, and the error must still name the address.
  auto big = varu_api_send(*account, get(bench, "/big"));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().is<core::NetworkError>()) << big.error().to_string();
  EXPECT_NE(big.error().to_string().find(bench.service.base() + "/big"), std::string::npos) << big.error().to_string();
  EXPECT_TRUE(varu_account_snapshot(*account).api_down);

  // Puts the flag back and then takes the wake-up the large reply left, so the failures below
  // start from a clean count.
  update_varu_account_state(*account, [](VaruAccountState& s) { s.api_down = false; });
  (void)account->availability.wait(core::async::Until::timeout(std::chrono::seconds(0)));
  const std::size_t before = bench.change_count();
  // Nothing listens on the server's port once it stopped.
  const std::string gone = bench.service.base() + "/ping";
  bench.service.server().stop();
  for (int i = 0; i < 3; ++i) {
    auto r = varu_api_send(*account, ServiceRequest{.url = gone});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<core::NetworkError>());
  }
  // Three failures but one change: the first turns the flag from false to true, the other two find
  // it already true and announce nothing.
  EXPECT_EQ(bench.change_count(), before + 1);
  // The three notifications merged into one, so the first wait returns at once and the second runs
  // out.
  EXPECT_EQ(account->availability.wait(core::async::Until::timeout(std::chrono::seconds(0))),
            core::async::ChangeNotice::Woken::Notified);
  EXPECT_EQ(account->availability.wait(core::async::Until::timeout(std::chrono::seconds(0))),
            core::async::ChangeNotice::Woken::TimedOut);
}

// Each thread flips its own flag, so every update differs from the state it finds and none is
// skipped as unchanged: 2 times 20 rounds give 40 announcements. A lost update or a comparison
// outside the lock could break that count. The file must match memory at the end because each save
// reads the state while holding the file lock.
TEST(VaruAccountState, ConcurrentUpdatesAnnounceTheirOwnChangesAndTheFileEndsNewest) {
  AccountBench bench;
  auto account = bench.make();
  constexpr int kRounds = 20;
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i)
      update_varu_account_state(*account, [](VaruAccountState& s) { s.signed_in = !s.signed_in; });
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i)
      update_varu_account_state(*account, [](VaruAccountState& s) { s.recovery = !s.recovery; });
  });
  a.join();
  b.join();
  EXPECT_EQ(bench.change_count(), 2u * kRounds);
  EXPECT_EQ(parse_account_state_file(varu::testing::TempDir::read(bench.state_file())).value(),
            varu_account_snapshot(*account));
}

// The view has the same keys in the same order as the announcement, and a missing profile is
// written as null.
TEST(VaruAccountView, CompactWithProfileNull) {
  EXPECT_EQ(varu_account_view_text(VaruAccountState{.available = false}).value(),
            R"({"available":false,"apiDown":false,"signedIn":false,"recovery":false,"profile":null})");
}

}  // namespace
}  // namespace varu::online
