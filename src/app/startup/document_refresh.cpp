#include "app/startup/document_refresh.h"

#include <nlohmann/json.hpp>

#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/security/fetch.h"

namespace varu::app {

namespace {

// Runs `refresh` now on the blocking pool, then every period until `stop`.
void every_period(std::function<void()> refresh, core::async::CancelToken stop) {
  auto run = [refresh, stop] {
    if (!stop.is_cancelled()) core::async::spawn_blocking(refresh);
  };
  run();
  auto& rt = core::async::Runtime::current_or_global();
  // The timer lives on its own until `stop`.
  auto timer = rt.repeat(kDocumentRefreshPeriod, [run, stop] {
    if (stop.is_cancelled()) return false;
    run();
    return true;
  });
  core::ignore(timer, "the timer lives on its own until `stop`");
}

}  // namespace

void security_rules_job(desktop::App& app, std::shared_ptr<core::security::SecurityRulesSource> source,
                        core::HttpClient client, core::async::CancelToken stop) {
  every_period(
      [&app, source, client] {
        const auto outcome = core::security::refresh_signed_document(*source, client);
        if (outcome.kind == core::security::RefreshOutcome::Kind::Taken)
          app.emit("security_rules_changed", nlohmann::json(nullptr));
      },
      std::move(stop));
}

void content_manifest_job(std::shared_ptr<core::security::ContentManifestSource> source, core::HttpClient client,
                          core::async::CancelToken stop) {
  every_period(
      [source, client] {
        core::ignore(core::security::refresh_signed_document(*source, client), "tried again next period");
      },
      std::move(stop));
}

}  // namespace varu::app
