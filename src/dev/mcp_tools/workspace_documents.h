// The documents the workspace tools answer with: a profile's start or stop,
// a workspace's settings, the plan of applying them and what applying did.
// Each keeps its record's member order and leaves an absent optional member
// out; the text has two-space indentation and is empty should the record
// not print.
#pragma once

#include <string>

#include "dev/manifest/settings_store.h"
#include "dev/workspace/profiles.h"
#include "dev/workspace/settings_apply.h"

namespace varu::dev {

// {workspace, profile, steps [{serverId, outcome, error?, server?}], ok}.
std::string write_profile_run(const ProfileRunResult& run);
// {workspace, store, file?, settings, pending}.
std::string write_settings_list(const SettingsView& view);
// {workspace, keys, setupAction?, setup, restart, later}.
std::string write_settings_plan(const SettingsPlan& plan);
// {plan, steps [{server, step, ok, error?, ms}], ok}.
std::string write_settings_apply(const SettingsApplyResult& result);

}  // namespace varu::dev
