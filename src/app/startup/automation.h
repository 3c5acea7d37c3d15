// The automation switch: `--automation` lets WebKit's WebDriver drive the
// main window (the real-window tests use it). It is never on by default, and
// it is refused unless the data folder is a test folder: `VARU_LAUNCHER_HOME`
// names a folder inside the temporary folder (`TMPDIR`, else /tmp), so a
// user's own data folder can never be driven from outside. A launcher so
// started may also be given a test key for the signed documents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/security/signature.h"

namespace varu::app {

inline constexpr std::string_view kAutomationSwitch = "--automation";

struct AutomationRequest {
  bool requested = false;
  // Why the switch was refused; empty when it is allowed or not asked for.
  std::string refusal;
  bool allowed() const { return requested && refusal.empty(); }
};

// Whether `launcher_home` (`VARU_LAUNCHER_HOME`) names a test data folder:
// an absolute path strictly inside the temporary folder (`tmpdir`, else
// /tmp).
bool test_data_folder(const std::optional<std::string>& launcher_home, const std::optional<std::string>& tmpdir);

// Looks for the switch in `args` and checks the data folder against the
// temporary folder. `launcher_home` is `VARU_LAUNCHER_HOME` (absent when
// unset), `tmpdir` is `TMPDIR` (absent when unset).
AutomationRequest automation_request(const std::vector<std::string>& args,
                                     const std::optional<std::string>& launcher_home,
                                     const std::optional<std::string>& tmpdir);

// Removes the switch from argv in place (the rest goes on to the desktop
// layer as the command line); returns the new argc.
int strip_automation_switch(int argc, char** argv);

// An Ed25519 public key (padded base64) that the signed documents (the
// security rules, the content manifest) may verify against besides the
// built-in ones, so that the real-window tests can serve documents of their
// own. Only honoured for a launcher started for automation.
inline constexpr const char* kTestTrustedKeyVariable = "VARU_TEST_TRUSTED_KEY";

// Set by a test that starts a dev host as its child, with standard input a
// pipe only the test writes to: the host stops with its servers once that
// pipe closes, so a test that dies (killed, say) doesn't leave it running.
// Only honoured when set to "1", for a test data folder and when standard
// input is a pipe.
inline constexpr const char* kTestLifelineVariable = "VARU_TEST_LIFELINE";

// Whether the lifeline is asked for: `lifeline` (`VARU_TEST_LIFELINE`) is
// "1" and `launcher_home` a test data folder (`test_data_folder`).
bool test_lifeline_wanted(const std::optional<std::string>& lifeline, const std::optional<std::string>& launcher_home,
                          const std::optional<std::string>& tmpdir);

// The keys the signed documents are checked against: the built-in keys and
// the test key, when `automation` is allowed and `test_key` is one key.
// Nothing (the built-in keys alone) otherwise: without automation the
// variable is ignored, and a text that isn't a key adds nothing.
std::optional<std::vector<core::security::TrustedKey>> automation_trusted_keys(
    bool automation, const std::optional<std::string>& test_key);

}  // namespace varu::app
