// The readers of a manifest's server sections: `servers` with its listed
// entries, the run settings of `run`, `variants` and `overrides` with a
// variant's condition, and the port sources of `ports`. Each gives its
// section or the text of the first problem.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dev/manifest/manifest_types.h"
#include "dev/manifest/manifest_values.h"

namespace varu::dev {

ValueRead<ServersSpec> read_servers_spec(const YamlValue& v);
ValueRead<ServerSettings> read_server_settings(const YamlValue& v);
ValueRead<Condition> read_condition(const YamlValue& v);
// `variants`: a list of run settings.
ValueRead<std::vector<ServerSettings>> read_variants(const YamlValue& v);
// `overrides`: a map of server ids to run settings.
ValueRead<std::map<std::string, ServerSettings>> read_overrides(const YamlValue& v);
// `ports`: a list of port sources; null is none.
ValueRead<std::vector<PortSource>> read_port_sources(const YamlValue& v);

}  // namespace varu::dev
