// The self-update tests' fixture: the command fixture's data folder and
// events, a key pair and signatures made by Debian's minisign, a loopback
// release server (`latest.json` and the packages), a stub `pkexec` first on
// the updater's PATH that records its arguments and the package it was
// given, and a runtime on a manual clock (progress reports are 250 ms apart
// on it, so a test decides when one is due).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatch_test_support.h"
#include "app/updates/update_check.h"
#include "app/updates/update_state.h"
#include "app/updates/updater.h"
#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "tests/support/http_server.h"
#include "tests/support/minisign_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app::testing {

inline constexpr std::string_view kDocumentPath = "/launcher/stable/latest.json";

class UpdateFixture : public CommandFixture {
 protected:
  // A Debian installation unless a test registers another first.
  void use_installation(UpdateInstallation installation, bool allow_loopback_http = true) {
    self_update_kind(app, std::move(installation),
                     UpdateSource{.public_key = signer.key(),
                                  .downloads_base = server.url(),
                                  .allow_loopback_http = allow_loopback_http,
                                  .search_path = stub_dir.path().string()});
    updates = app.state().get<Updates>();
  }
  void use_deb() { use_installation({.bundle = desktop::BundleType::Deb}); }

  // The document announcing `version` for `target` with the package at
  // /pkg/<name>, signed over `package` (or with `signature` as it stands).
  nlohmann::ordered_json release(const std::string& version, const std::string& package,
                                 std::optional<std::string> signature = std::nullopt,
                                 const std::string& target = "linux-x86_64-deb") {
    nlohmann::ordered_json doc = {{"version", version},
                                  {"notes", "Faster starts"},
                                  {"pub_date", "2026-03-01T10:00:00+01:00"},
                                  {"platforms", nlohmann::ordered_json::object()}};
    doc["platforms"][target] = {{"url", server.url("/pkg/" + target)},
                                {"signature", signature ? *signature : sign_release(package, version, target)}};
    return doc;
  }
  // The maker's signature of `package` as the release `version` for `target`.
  std::string sign_release(std::string_view package, std::string_view version,
                           std::string_view target = "linux-x86_64-deb") {
    return signer.sign(package, "timestamp:1\tfile:" + update_package_name(version, target));
  }
  void serve_document(const nlohmann::ordered_json& doc) {
    server.route(std::string(kDocumentPath), varu::testing::Reply{.body = doc.dump(), .content_type = "application/json"});
  }
  // The document and its package in one.
  void serve_release(const std::string& version, const std::string& package, varu::testing::Reply reply = {},
                     const std::string& target = "linux-x86_64-deb") {
    serve_document(release(version, package, std::nullopt, target));
    reply.body = package;
    server.route("/pkg/" + target, std::move(reply));
  }

  // `update_check` on the manual clock's runtime.
  nlohmann::json check() {
    core::async::Runtime::Enter on(runtime);
    return nlohmann::json::parse(write_update_status(update_check(app, *updates)).dump());
  }
  // Waits until no run holds the check lock (the download included).
  void await_runs() {
    auto held = updates->check_lock.lock(core::async::Until::timeout(varu::testing::timeouts::event() * 4));
    ASSERT_TRUE(held) << "a check-and-download run didn't end";
  }
  bool await_state(const std::string& state) {
    return await_event("update_status", [&](const nlohmann::json& p) { return p.value("state", "") == state; },
                       varu::testing::timeouts::event() * 4);
  }
  // The payloads of the update_status events so far.
  std::vector<nlohmann::json> statuses() {
    std::lock_guard lock(events_mutex);
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : events)
      if (name == "update_status") out.push_back(nlohmann::json::parse(payload));
    return out;
  }
  void clear_events() {
    std::lock_guard lock(events_mutex);
    events.clear();
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& s : statuses()) out.push_back(s["state"]);
    return out;
  }
  std::vector<std::string> updates_folder() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(updates_dir(dir.path()), ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // A `pkexec` that writes its arguments (one per line) and a copy of the
  // package to the stub folder, then exits with `code`.
  void stub_pkexec(int code) {
    const auto script = stub_dir.write("pkexec", fmt::format(R"(#!/bin/sh
printf '%s\n' "$@" > "{0}/argv"
for last; do :; done
cp "$last" "{0}/package"
exit {1}
)",
                                                             stub_dir.path().string(), code));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> pkexec_argv() const {
    std::vector<std::string> out;
    std::string text = varu::testing::TempDir::read(stub_dir / "argv");
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }

  varu::testing::MinisignPeer signer{"maker"};
  varu::testing::HttpServer server;
  varu::testing::TempDir stub_dir;
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime runtime{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  std::shared_ptr<Updates> updates;
};

}  // namespace varu::app::testing
