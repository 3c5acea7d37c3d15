// The one road for a settings change: merge the patch into a copy of the
// current record, store `settings.json` when anything changed, replace the
// shared record, then make the changed keys take effect at once, in this
// order: usage data, the download engine, presence (on/off, then the
// activity), dev mode (the account store's flag, the dev host, the control
// endpoint). Changes run one at a time under `AppState`'s settings lock.
// Other keys take effect where they are read, at their next use.
#pragma once

#include "core/error.h"
#include "core/json/document.h"
#include "core/settings.h"
#include "desktop/app.h"

namespace varu::app {

// Needs `CoreState` and `AppState`; the other states are used when present.
core::Result<core::Settings> apply_settings_patch(desktop::App& app, const core::json::Value& patch);

}  // namespace varu::app
