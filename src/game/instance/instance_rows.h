// The rows of the instance record that the instance summary writes too
// (core/json/record_fields.h), each group in the place it takes in both.
#pragma once

#include "core/json/record_fields.h"
#include "game/instance/instance_config.h"

namespace varu::game {

// The name, game version, loader and icon.
core::json::WriteFields instance_identity_rows(const InstanceConfig& config);
// The group, source, creation and play record.
core::json::WriteFields instance_history_rows(const InstanceConfig& config);
// The settings object.
core::json::WriteRow instance_settings_row(const InstanceConfig& config);

}  // namespace varu::game
