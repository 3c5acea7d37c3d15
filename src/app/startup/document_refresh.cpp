#include "app/startup/document_refresh.h"

#include <nlohmann/json.hpp>

#include <functional>

#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/security/fetch.h"

namespace varu::app {

namespace {

// Runs `refresh` now on the blocking pool and, one period after each run
// ended, again, until `stop`. A slow fetch moves the next one later rather
// than bunching attempts up.
void after_each_period(std::function<void()> refresh, core::async::CancelToken stop,
                       std::chrono::milliseconds period) {
  struct Loop : std::enable_shared_from_this<Loop> {
    std::function<void()> refresh;
    core::async::CancelToken stop;
    std::chrono::milliseconds period;
    void attempt() {
      if (stop.is_cancelled()) return;
      core::async::spawn_blocking([self = shared_from_this()] {
        self->refresh();
        if (self->stop.is_cancelled()) return;
        // The timer lives on its own until it fires.
        auto timer = core::async::Runtime::current_or_global().after(self->period, [self] { self->attempt(); });
        core::ignore(timer, "the timer lives on its own until it fires");
      }).detach();  // one refresh, then its timer
    }
  };
  auto loop = std::make_shared<Loop>();
  loop->refresh = std::move(refresh);
  loop->stop = std::move(stop);
  loop->period = period;
  loop->attempt();
}

}  // namespace

nlohmann::json security_rules_changed_json(std::uint64_t sequence) { return nlohmann::json{{"sequence", sequence}}; }

void security_rules_job(desktop::App& app, std::shared_ptr<core::security::SecurityRulesSource> source,
                        core::HttpClient client, core::async::CancelToken stop, std::chrono::milliseconds period) {
  after_each_period(
      [&app, source, client] {
        const auto outcome = core::security::refresh_signed_document(*source, client);
        if (outcome.kind == core::security::RefreshOutcome::Kind::Taken)
          app.emit("security_rules_changed", security_rules_changed_json(outcome.sequence));
      },
      std::move(stop), period);
}

void content_manifest_job(std::shared_ptr<core::security::ContentManifestSource> source, core::HttpClient client,
                          core::async::CancelToken stop, std::chrono::milliseconds period) {
  after_each_period(
      [source, client] {
        core::ignore(core::security::refresh_signed_document(*source, client), "tried again next period");
      },
      std::move(stop), period);
}

}  // namespace varu::app
