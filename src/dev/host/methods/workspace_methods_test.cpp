/*
 * Calls the workspace methods by name on a host without workspaces and compares the outcome,
 * answer or error, as one text. The two listing methods come first, then calls that mostly carry a
 * bad param and pin down which one is reported, then well-formed calls that must get past the
 * reading to the service behind the method. Error texts are compared whole, so a reworded message
 * has to be changed here too.
 */
#include "dev/host/methods/workspace_methods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev/host/methods/method_test_support.h"

namespace varu::dev {
namespace {

TEST(WorkspaceMethods, ListsRunAndTheRestReadTheirParamsFirst) {
  // One host serves the whole test. The later answers count on no workspace being registered,
  // which holds because the calls that could add one name the folder /no/w and are refused for it.
  MethodHost h;
  EXPECT_EQ(h.outcome("dev_workspaces_list"), "answered []");
  EXPECT_EQ(h.outcome("dev_workspace_reload", "{}"), "answered []");

  const std::string refused = "dev_workspaces_unavailable: Workspaces aren't available in this build yet.";
  const std::string no_workspace = "dev_no_workspace: No workspace is registered: `varu dev workspace add <folder>`.";
  struct Case {
    std::string_view method;
    std::string_view params;  // the first bad param, then params that read well
    // Holds the text that follows "invalid_input: ", or the bare code `dev_no_workspace` as a mark
    // for the full sentence above, used where the params read well.
    std::string first;
  };
  // Null is judged by where it stands. As the value of the optional `reveal` it counts as missing,
  // so the call goes on to the service, while inside the `keys` list, or as `setup` within
  // `options`, it is a value of the wrong type. Rows with two bad params fix the reading order:
  // with 1 for `workspaceId` and 2 for `param`, `workspaceId` must be named.
  const std::vector<Case> cases = {
      {"dev_workspace_add", R"({"path": 1})", "Invalid `path`: invalid type: integer `1`, expected a string."},
      {"dev_workspace_remove", "{}", "`workspaceId` is required."},
      {"dev_workspace_detect", "[]", "`path` is required."},
      {"dev_workspace_check", R"({"manifest": "id: w", "root": 2})",
       "Invalid `root`: invalid type: integer `2`, expected a string."},
      {"dev_workspace_save_manifest", R"({"store": "launcher", "overwrite": "yes", "root": 1})",
       "Invalid `overwrite`: invalid type: string \"yes\", expected a boolean."},
      {"dev_workspace_param_values", R"({"workspaceId": 1, "param": 2})",
       "Invalid `workspaceId`: invalid type: integer `1`, expected a string."},
      {"dev_workspace_settings_get", R"({"reveal": null})", "dev_no_workspace"},
      {"dev_workspace_settings_set", R"({"apply": 1})", "`values` is required."},
      {"dev_workspace_settings_plan", R"({"keys": [null]})", "Invalid `keys`: invalid type: null, expected a string."},
      {"dev_workspace_settings_apply", R"({"keys": []})", "dev_no_workspace"},
      {"dev_workspace_deploy", R"({"request": {"project": "p"}, "runId": 3})",
       "Invalid `runId`: invalid type: integer `3`, expected a string."},
      {"dev_profile_start", R"({"options": {"setup": null}, "profile": 1})",
       "Invalid `options`: invalid type: null, expected a boolean."},
      {"dev_profile_stop", R"({"workspaceId": "w"})", "`profile` is required."},
      // The args come before the action.
      {"dev_action_run", R"({"args": [1]})", "Invalid `args`: invalid type: integer `1`, expected a string."},
      {"dev_action_cancel", R"({"runId": 1})", "Invalid `runId`: invalid type: integer `1`, expected a string."},
      {"dev_mods_install", R"({"request": {"instance": "i", "dryRun": null}})",
       "Invalid `request`: invalid type: null, expected a boolean."},
  };
  for (const auto& c : cases) {
    const std::string want = c.first.empty()             ? refused
                             : c.first == "dev_no_workspace" ? no_workspace
                                                             : "invalid_input: " + c.first;
    // The params are printed with the method so that a failure can be traced to its row.
    EXPECT_EQ(h.outcome(c.method, c.params), want) << c.method << " " << c.params;
  }
  // Well-formed params reach their service: the registration's own
  // refusals, and the refusal of the services not built yet.
  const std::vector<std::pair<std::string_view, std::string_view>> served = {
      {"dev_workspace_remove", R"({"workspaceId": "w"})"},
      {"dev_workspace_add", R"({"path": "/no/w"})"},
      {"dev_workspace_detect", R"({"path": "/no/w"})"},
      {"dev_workspace_check", R"({"manifest": "id: w"})"},
      {"dev_workspace_save_manifest", R"({"root": "/no/w", "manifest": "id: w"})"},
      {"dev_workspace_param_values", R"({"param": "version"})"},
      {"dev_action_run", R"({"serverId": "s", "args": ["x"], "action": "build", "runId": "r"})"},
      {"dev_workspace_settings_set", R"({"values": {}, "apply": true})"},
      {"dev_workspace_settings_plan", "{}"},
      {"dev_profile_start", R"({"profile": "all"})"},
      {"dev_profile_stop", R"({"workspaceId": "w", "profile": "all"})"},
      {"dev_workspace_deploy", R"({"request": ["p", "reload", null, true]})"},
      {"dev_workspace_deploy", R"({"workspaceId": "w", "request": {"project": "p"}})"},
      {"dev_mods_install", R"({"request": ["inst"]})"},
      {"dev_action_cancel", R"({"runId": "r"})"},
  };
  // Matched to the calls above by position, so both lists must keep the same length and order: a
  // call added there needs its answer at the same place here. The fourth, for instance, belongs to
  // dev_workspace_check, the one call of this group that succeeds.
  const std::vector<std::string> answers = {
      "dev_unknown_workspace: There's no workspace \"w\".",
      "dev_folder_missing: /no/w isn't a folder.",
      "dev_folder_missing: /no/w isn't a folder.",
      R"(answered {"ok":true,"problems":[],"servers":[],"warnings":[]})",
      "dev_folder_missing: /no/w isn't a folder.",
      "dev_no_workspace: No workspace is registered: `varu dev workspace add <folder>`.",
      "dev_unknown_server: There's no dev server \"s\".",
      no_workspace,
      no_workspace,
      "dev_unknown_profile: No workspace has a profile \"all\".",
      "dev_unknown_workspace: There's no workspace \"w\".",
      no_workspace,
      "dev_unknown_workspace: There's no workspace \"w\": varu dev workspace add <folder>.",
      no_workspace,
      "dev_action_not_running: No action run r is going.",
  };
  for (std::size_t i = 0; i < served.size(); ++i)
    EXPECT_EQ(h.outcome(served[i].first, served[i].second), answers[i]) << served[i].first;
}

}  // namespace
}  // namespace varu::dev
