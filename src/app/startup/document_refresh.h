// The two background refreshes of the signed documents: each fetches its
// document at once, then again one period after each attempt ended (six
// hours; tests give a short one), until `stop`. A newly taken security rules
// document is announced to the front end as "security_rules_changed"
// {sequence}; a refused or unchanged one sends nothing.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/async/cancel_token.h"
#include "core/http/client.h"
#include "core/security/document_store.h"
#include "desktop/app.h"

namespace varu::app {

inline constexpr std::chrono::seconds kDocumentRefreshPeriod{21'600};

// The `security_rules_changed` event: the newly taken document's sequence.
nlohmann::json security_rules_changed_json(std::uint64_t sequence);

void security_rules_job(desktop::App& app, std::shared_ptr<core::security::SecurityRulesSource> source,
                        core::HttpClient client, core::async::CancelToken stop,
                        std::chrono::milliseconds period = kDocumentRefreshPeriod);
void content_manifest_job(std::shared_ptr<core::security::ContentManifestSource> source, core::HttpClient client,
                          core::async::CancelToken stop, std::chrono::milliseconds period = kDocumentRefreshPeriod);

}  // namespace varu::app
