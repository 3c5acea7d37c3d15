// The two signed-document sources of the application (the security rules
// and the content manifest), shared by the game state, the refresh jobs and
// the commands that show their notices.
#pragma once

#include <memory>

#include "core/security/document_store.h"

namespace varu::app {

struct SignedDocuments {
  std::shared_ptr<core::security::SecurityRulesSource> rules;
  std::shared_ptr<core::security::ContentManifestSource> manifest;
};

}  // namespace varu::app
