#include "app/updates/update_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>

#include "app/background_jobs.h"
#include "app/commands/update_test_support.h"
#include "core/util/time.h"

namespace varu::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using varu::testing::Reply;
namespace fs = std::filesystem;
namespace timeouts = varu::testing::timeouts;

class UpdateCheck : public testing::UpdateFixture {
 protected:
  // Stops the app's background jobs when it goes: however a test ends, its
  // runs end before the app.
  struct JobsStopped {
    desktop::App& app;
    ~JobsStopped() { stop_background_jobs(app); }
  };

  // Gives the app background jobs whose stop signal the checks watch.
  [[nodiscard]] JobsStopped with_background_jobs() {
    auto jobs = std::make_shared<BackgroundJobs>();
    app.state().manage(jobs);
    updates->stop = jobs->stop;
    return JobsStopped{app};
  }
};

const std::string kPackage(64 * 1024, 'p');

// The command answers once the check is over; the download goes on and may
// already have ended by the time the answer is read.
bool downloading_or_ready(const json& status) {
  return status["state"] == "downloading" || status["state"] == "ready";
}

// A release with build metadata is announced, downloaded in pieces with its
// progress, verified and staged under a name that is safe as a file name;
// what else lay in the updates folder goes.
TEST_F(UpdateCheck, ANewerReleaseIsDownloadedVerifiedAndStaged) {
  use_deb();
  write_file(updates_dir(dir.path()) / "varu-launcher-0.2.0-linux-x86_64-deb.update", "old");
  // Each piece after the first comes 300 ms later on the run's clock.
  serve_release("1.2.3+build/5", kPackage, Reply{.chunk_size = 16 * 1024, .before_each_chunk = [clock = clock] {
                                                   clock->advance(300ms);
                                                   return true;
                                                 }});

  const json answer = check();
  EXPECT_TRUE(downloading_or_ready(answer)) << answer.dump();
  EXPECT_EQ(answer["version"], "1.2.3+build/5");
  EXPECT_EQ(answer["notes"], "Faster starts");
  EXPECT_EQ(answer["date"], "2026-03-01T09:00:00Z");
  EXPECT_EQ(answer["checkedAt"], "2026-01-01T00:00:00Z");
  ASSERT_TRUE(await_state("ready"));
  await_runs();

  const std::string name = "varu-launcher-1.2.3_build_5-linux-x86_64-deb.update";
  EXPECT_EQ(updates_folder(), std::vector<std::string>{name});
  EXPECT_EQ(varu::testing::TempDir::read(updates_dir(dir.path()) / name), kPackage);
  ASSERT_TRUE(updates->staged_copy());
  EXPECT_EQ(updates->staged_copy()->path, updates_dir(dir.path()) / name);

  const auto all = statuses();
  EXPECT_EQ(all.front()["state"], "checking");
  EXPECT_EQ(all.back(), (json{{"state", "ready"},
                              {"current", "0.3.0"},
                              {"version", "1.2.3+build/5"},
                              {"notes", "Faster starts"},
                              {"date", "2026-03-01T09:00:00Z"},
                              {"checkedAt", "2026-01-01T00:00:00Z"}}));
  std::vector<double> progress;
  for (const auto& s : all)
    if (s.contains("progress")) progress.push_back(s["progress"]);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GT(progress.front(), 0.0);
  EXPECT_LE(progress.back(), 1.0);
}

// Without a Content-Length the reports still come, but carry no progress;
// a download quicker than 250 ms sends none at all.
TEST_F(UpdateCheck, ProgressNeedsALengthAndTime) {
  use_deb();
  serve_release("0.4.0", kPackage,
                Reply{.chunk_size = 16 * 1024,
                      .before_each_chunk =
                          [clock = clock] {
                            clock->advance(300ms);
                            return true;
                          },
                      .chunked = true});
  check();
  ASSERT_TRUE(await_state("ready"));
  await_runs();
  std::size_t reports = 0;
  for (const auto& s : statuses()) {
    EXPECT_FALSE(s.contains("progress")) << s.dump();
    if (s["state"] == "downloading") ++reports;
  }
  EXPECT_GT(reports, 1u) << "the download made no report";

  // Again, with the clock standing still: no report between downloading
  // and ready.
  clear_events();
  updates->take_staged();
  fs::remove_all(updates_dir(dir.path()));
  serve_release("0.4.1", kPackage, Reply{.chunk_size = 16 * 1024});
  check();
  ASSERT_TRUE(await_state("ready"));
  await_runs();
  EXPECT_EQ(states(), (std::vector<std::string>{"checking", "downloading", "ready"}));
}

// A staged file of an earlier run that still passes is staged again without
// a request for the package; one that fails is removed and fetched again.
TEST_F(UpdateCheck, AStagedFileIsReusedOnlyWhenItStillVerifies) {
  use_deb();
  serve_release("0.4.0", kPackage);
  const fs::path staged = updates_dir(dir.path()) / "varu-launcher-0.4.0-linux-x86_64-deb.update";
  struct Case {
    const char* name;
    std::string on_disk;
    std::size_t package_requests;
  };
  const Case cases[] = {{"passes", kPackage, 0}, {"damaged", kPackage + "!", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_events();
    server.clear_requests();
    updates->take_staged();
    write_file(staged, c.on_disk);
    EXPECT_TRUE(downloading_or_ready(check()));
    ASSERT_TRUE(await_state("ready"));
    await_runs();
    EXPECT_EQ(server.count("/pkg/linux-x86_64-deb"), c.package_requests);
    EXPECT_EQ(varu::testing::TempDir::read(staged), kPackage);
    EXPECT_EQ(states(), (std::vector<std::string>{"checking", "downloading", "ready"}));
  }
}

// A signature that doesn't decode, isn't a signature or comes from another
// key fails the download: nothing is written, the check is due again, and a
// release staged before stays staged.
TEST_F(UpdateCheck, ABadSignatureWritesNothing) {
  use_deb();
  varu::testing::MinisignPeer stranger("stranger");
  struct Case {
    const char* name;
    std::string signature;
  };
  const Case cases[] = {
      {"not base64", "%%%"},
      {"not a signature", varu::testing::base64_text("untrusted comment: nothing\n")},
      {"another key", stranger.sign(kPackage, "timestamp:1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_events();
    serve_document(release("0.4.0", kPackage, c.signature));
    server.route("/pkg/linux-x86_64-deb", Reply{.body = kPackage});
    check();
    ASSERT_TRUE(await_state("failed"));
    await_runs();
    const json failed = statuses().back();
    EXPECT_EQ(failed["error"]["code"], "update_bad_signature");
    EXPECT_EQ(failed["error"]["message"], "The update failed its signature check, so it was set aside.");
    EXPECT_EQ(failed["version"], "0.4.0") << "the release that failed is named";
    EXPECT_FALSE(failed.contains("notes"));
    EXPECT_EQ(failed["checkedAt"], "2026-01-01T00:00:00Z");
    EXPECT_TRUE(updates_folder().empty());
    EXPECT_FALSE(updates->last_check_copy());
    EXPECT_FALSE(updates->staged_copy());
  }
}

// A failed download empties `last_check`; a failed check keeps it, and
// leaves the status alone while a release is staged.
TEST_F(UpdateCheck, FailuresAndTheLastCheck) {
  use_deb();
  serve_release("0.4.0", kPackage, Reply{.status = 404});
  check();
  ASSERT_TRUE(await_state("failed"));
  await_runs();
  EXPECT_EQ(statuses().back()["error"]["code"], "network");
  EXPECT_EQ(statuses().back()["version"], "0.4.0");
  EXPECT_FALSE(updates->last_check_copy());

  // A success, then a failed check: the success's time stays.
  serve_release("0.4.0", kPackage);
  check();
  ASSERT_TRUE(await_state("ready"));
  await_runs();
  const auto succeeded = updates->last_check_copy();
  ASSERT_TRUE(succeeded);
  clear_events();
  server.route(std::string(testing::kDocumentPath), Reply{.status = 500});
  const json answer = check();
  EXPECT_EQ(answer["state"], "ready") << "a staged release keeps its status";
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(updates->last_check_copy(), succeeded);

  // With nothing staged a failed check is shown.
  updates->take_staged();
  const json failed = check();
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["error"]["code"], "network");
  EXPECT_EQ(failed["error"]["message"], "Couldn't reach the update server. Check your connection.");
  EXPECT_FALSE(failed.contains("version")) << "a failed check knows no release";
  EXPECT_EQ(updates->last_check_copy(), succeeded);
}

// What a check makes of the document: nothing newer empties the updates
// folder and drops the staged release; a newer release without this
// target's entry, a document that isn't one, and a plain http address that
// isn't an allowed loopback override each fail the check.
TEST_F(UpdateCheck, OutcomesOfTheDocument) {
  use_deb();
  serve_release("0.4.0", kPackage);
  check();
  ASSERT_TRUE(await_state("ready"));
  await_runs();
  write_file(updates_dir(dir.path()) / "stray", "x");

  serve_release("0.3.0", kPackage);
  const json current = check();
  EXPECT_EQ(current, (json{{"state", "upToDate"}, {"current", "0.3.0"}, {"checkedAt", "2026-01-01T00:00:00Z"}}));
  await_runs();
  EXPECT_TRUE(updates_folder().empty());
  EXPECT_FALSE(updates->staged_copy());

  struct Case {
    const char* name;
    std::string document;
    std::string code;
  };
  auto other_target = release("0.4.0", kPackage, std::nullopt, "linux-x86_64-rpm");
  const Case cases[] = {
      {"no entry for the target", other_target.dump(), "update_unavailable"},
      {"not JSON", "<html>", "network"},
      {"no version", json{{"platforms", json::object()}}.dump(), "network"},
      {"not SemVer", json{{"version", "0.4"}}.dump(), "network"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route(std::string(testing::kDocumentPath), Reply{.body = c.document});
    const json failed = check();
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["error"]["code"], c.code);
    EXPECT_TRUE(failed["error"].contains("detail"));
  }
}

class UpdateCheckRefused : public testing::UpdateFixture {};

TEST_F(UpdateCheckRefused, APlainHttpAddressThatIsNoOverrideFails) {
  use_installation({.bundle = desktop::BundleType::Deb}, /*allow_loopback_http=*/false);
  serve_release("0.4.0", kPackage);
  const json failed = check();
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["error"]["code"], "update_failed");
  EXPECT_EQ(server.count(testing::kDocumentPath), 0u);
}

// `update_check` while disabled answers at once and asks nothing.
TEST_F(UpdateCheck, WhileDisabledTheCommandAsksNothing) {
  use_installation({.bundle = desktop::BundleType::AppImage});  // no APPIMAGE
  serve_release("0.4.0", kPackage);
  EXPECT_EQ(check(), (json{{"state", "disabled"}, {"current", "0.3.0"}, {"reason", "unbundled"}}));
  EXPECT_EQ(server.count(testing::kDocumentPath), 0u);
}

TEST_F(UpdateCheck, ACheckDuringADownloadAnswersAfterIt) {
  use_deb();
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  const auto let_go = [&] {
    {
      std::lock_guard lock(m);
      go = true;
    }
    cv.notify_all();
  };
  serve_release("0.4.0", kPackage, Reply{.chunk_size = 16 * 1024, .before_each_chunk = [&] {
                                           std::unique_lock lock(m);
                                           return cv.wait_for(lock, timeouts::event(), [&] { return go; });
                                         }});
  EXPECT_EQ(check()["state"], "downloading");
  // During the download, the second run waits for the first's lock.
  std::future<json> second = std::async(std::launch::async, [this] { return check(); });
  // The fixture's server stops before these go, the held download let go
  // first so that the second check ends.
  varu::testing::StopServerFirst stop_server_first{server, let_go};
  EXPECT_TRUE(varu::testing::eventually([&] { return updates->check_lock.waiting() == 1; }));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  let_go();
  ASSERT_EQ(second.wait_for(timeouts::event() * 4), std::future_status::ready);
  EXPECT_EQ(second.get()["state"], "ready");
  EXPECT_EQ(server.count("/pkg/linux-x86_64-deb"), 1u);
  await_runs();
}

// The timer checks when none succeeded yet, and then not before 4 hours past
// the last success; with the clock set back before it, not until the clock
// is 4 hours past it. `update_check` still checks at once.
TEST_F(UpdateCheck, TheTimerChecksWhenDue) {
  use_deb();
  serve_release("0.3.0", kPackage);
  updates->waits = {.first = 15s, .between = 600s};
  core::async::CancelToken stop = updates->stop;
  auto loop = runtime.spawn_blocking([this] { update_check_loop(app); });
  const auto t0 = clock->read();
  ASSERT_TRUE(clock->await_deadline(t0 + 15s, timeouts::event()));
  clock->advance(15s);
  ASSERT_TRUE(server.await_count(testing::kDocumentPath, 1, timeouts::event()));
  ASSERT_TRUE(clock->await_deadline(clock->read() + 600s, timeouts::event()));
  clock->advance(600s);  // 10 minutes after a success: not due
  ASSERT_TRUE(clock->await_deadline(clock->read() + 600s, timeouts::event()));

  // The clock set back: the last success lies an hour ahead.
  updates->set_last_check(clock->wall() + 1h);
  clock->advance(4h);  // passes 4 hours past now, not past the last check
  ASSERT_TRUE(clock->await_deadline(clock->read() + 600s, timeouts::event()));
  EXPECT_EQ(server.count(testing::kDocumentPath), 1u);
  EXPECT_EQ(check()["state"], "upToDate");
  EXPECT_EQ(server.count(testing::kDocumentPath), 2u);

  stop.cancel();
  EXPECT_TRUE(loop.join(core::async::Until::timeout(timeouts::event())));
}

// The timer's loop and the command's run are tasks of the app's background
// jobs, their fetches and downloads watch the jobs' stop signal: the exit
// ends them while the release server still holds its answers, and the
// command's caller is let go.
TEST_F(UpdateCheck, TheExitEndsTheChecksThatWaitOnTheServer) {
  use_deb();
  const auto ending = with_background_jobs();
  updates->waits = {.first = 0s, .between = 600s};
  // Every answer held far beyond the test's bounds.
  server.route("/*", Reply{.delay = timeouts::launcher() * 10});
  start_launcher_update_checks(app);
  ASSERT_TRUE(server.await_count(testing::kDocumentPath, 1, timeouts::event()));
  std::future<json> asked = std::async(std::launch::async, [this] { return check(); });
  EXPECT_TRUE(varu::testing::eventually([&] { return updates->check_lock.waiting() == 1; }));

  std::future<void> stopped = std::async(std::launch::async, [this] { stop_background_jobs(app); });
  ASSERT_EQ(stopped.wait_for(timeouts::event() * 4), std::future_status::ready) << "the exit waits on the server";
  ASSERT_EQ(asked.wait_for(timeouts::event()), std::future_status::ready);
  EXPECT_FALSE(updates->check_lock.is_locked()) << "a run goes on after the exit";
  EXPECT_EQ(server.count(testing::kDocumentPath), 1u);  // the command's run asked nothing after the exit
}

// A download the exit finds going ends too.
TEST_F(UpdateCheck, TheExitEndsADownload) {
  use_deb();
  const auto ending = with_background_jobs();
  serve_release("0.4.0", kPackage, Reply{.delay = timeouts::launcher() * 10});
  EXPECT_EQ(check()["state"], "downloading");
  ASSERT_TRUE(server.await_count("/pkg/linux-x86_64-deb", 1, timeouts::event()));
  std::future<void> stopped = std::async(std::launch::async, [this] { stop_background_jobs(app); });
  ASSERT_EQ(stopped.wait_for(timeouts::event() * 4), std::future_status::ready) << "the exit waits on the download";
  EXPECT_FALSE(updates->check_lock.is_locked()) << "the download goes on after the exit";
  EXPECT_TRUE(updates_folder().empty());
}

// The target key and the staged file's name.
TEST(UpdateTarget, ByPackageFormat) {
  using desktop::BundleType;
  struct Case {
    UpdateInstallation installation;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {{BundleType::Deb, std::nullopt}, "linux-x86_64-deb"},
      {{BundleType::Rpm, std::nullopt}, "linux-x86_64-rpm"},
      {{BundleType::Msi, std::nullopt}, "linux-x86_64-msi"},
      {{BundleType::Nsis, std::nullopt}, "linux-x86_64-nsis"},
      {{BundleType::AppImage, ""}, "linux-x86_64-appimage"},
      {{BundleType::AppImage, std::nullopt}, std::nullopt},
      {{BundleType::None, "/x"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(update_target(c.installation), c.target);
  EXPECT_EQ(file_name_part("1.2.3+build/5"), "1.2.3_build_5");
  EXPECT_EQ(file_name_part("ünï-çødé"), "_n_-__d_");
  EXPECT_EQ(file_name_part(""), "");
  EXPECT_EQ(staged_update_path("/u", "0.4.0", "linux-x86_64-appimage"),
            fs::path("/u/varu-launcher-0.4.0-linux-x86_64-appimage.update"));
}

}  // namespace
}  // namespace varu::app
