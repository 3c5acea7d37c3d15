// What a settings change makes happen at once in parts of the launcher that
// come with their own subsystems: Discord presence, the dev host and the
// local control endpoint. Each registers its interface as managed state when
// it exists; until then a change does nothing there.
#pragma once

namespace varu::app {

// The presence publisher.
class PresenceSettings {
 public:
  virtual ~PresenceSettings() = default;
  // `discordPresence`: wakes the publisher only when the flag changes.
  virtual void set_enabled(bool enabled) = 0;
  // `discordShowServer` / `discordShowSkin`: rebuilds the activity in the
  // background; returns at once.
  virtual void refresh() = 0;
};

// The dev host: dev mode on restarts the event relay and starts the MCP
// server (starting the host when none answers; failures only logged); off
// ends the relay and stops the MCP server of a host that already runs.
class DevHostSettings {
 public:
  virtual ~DevHostSettings() = default;
  virtual void dev_mode_changed(bool on) = 0;
};

// The local control endpoint: on or off, returning once the switch is done.
class ControlEndpointSwitch {
 public:
  virtual ~ControlEndpointSwitch() = default;
  virtual void set_running(bool on) = 0;
};

}  // namespace varu::app
