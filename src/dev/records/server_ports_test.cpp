#include "dev/records/server_ports.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/command_error.h"

namespace varu::dev {
namespace {

std::string shown(const std::optional<std::uint16_t>& port) { return port ? std::to_string(*port) : "-"; }

// A reading in one line: game, query, RCON (on or off, its port) and the
// first setting that isn't a port.
std::string reading(const FilePorts& p) {
  const PortSetting* bad = bad_port(p, true);
  return fmt::format("game {} query {} rcon {} {} password {} bad {}", shown(p.game.port), shown(p.query.port),
                     p.rcon_enabled ? "on" : "off", shown(p.rcon.port), p.rcon_password.value_or("-"),
                     bad ? fmt::format("{} {}=\"{}\"", bad->file, bad->key, bad->value.value_or("")) : "-");
}

TEST(ServerPorts, ServerPropertiesReadAsTheServerReadsThem) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"server-port=25570\nquery.port=25570\n", "game 25570 query 25570 rcon off - password - bad -"},
      {"server-port=1\nserver-port = +25571\n", "game 25571 query - rcon off - password - bad -"},
      // Java's Properties drop leading blanks only: a trailing one isn't a port.
      {"server-port=   25570\n", "game 25570 query - rcon off - password - bad -"},
      {"server-port=25570 \n", "game - query - rcon off - password - bad server.properties server-port=\"25570 \""},
      {"server-port=0\n", "game - query - rcon off - password - bad server.properties server-port=\"0\""},
      {"server-port=70000\n", "game - query - rcon off - password - bad server.properties server-port=\"70000\""},
      {"server-port=\n", "game - query - rcon off - password - bad server.properties server-port=\"\""},
      {"server-port=-1\n", "game - query - rcon off - password - bad server.properties server-port=\"-1\""},
      {"motd=x\n", "game - query - rcon off - password - bad -"},
      // Booleans in any case, nothing around them.
      {"enable-rcon=TRUE\nrcon.port=25580\nrcon.password=pw \n", "game - query - rcon on 25580 password pw  bad -"},
      {"enable-rcon=True\n", "game - query - rcon on - password - bad -"},
      {"enable-rcon=true \nrcon.port=0\n", "game - query - rcon off - password - bad -"},
      {"enable-rcon=yes\n", "game - query - rcon off - password - bad -"},
      // RCON's port counts only when RCON is on.
      {"enable-rcon=true\nrcon.port=0\n", "game - query - rcon on - password - bad server.properties rcon.port=\"0\""},
      {"enable-rcon=true\nrcon.password=\n", "game - query - rcon on - password - bad -"},
      // A query port that isn't one is the server's business, not a listening port the launcher takes.
      {"server-port=25570\nquery.port=x\n", "game 25570 query - rcon off - password - bad -"},
  };
  for (const auto& c : cases) EXPECT_EQ(reading(properties_ports(parse_properties(c.text))), c.want) << c.text;
}

TEST(ServerPorts, VelocityBindReadAsTomlAtTheTopLevel) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"bind = \"127.0.0.1:30010\"\n", "game 30010 query - rcon off - password - bad -"},
      {"bind = \"127.0.0.1:30010\" # moved for the test\n", "game 30010 query - rcon off - password - bad -"},
      {"bind = '127.0.0.1:30011'\n", "game 30011 query - rcon off - password - bad -"},
      {"bind = \"\"\"[::1]:30012\"\"\"\n", "game 30012 query - rcon off - password - bad -"},
      {"# top\nmotd = \"x\"\nbind=\"0.0.0.0:30013\"\n[servers]\nlobby = \"127.0.0.1:1\"\n",
       "game 30013 query - rcon off - password - bad -"},
      // Only the top-level key is the proxy's address.
      {"[advanced]\nbind = \"127.0.0.1:30010\"\n", "game - query - rcon off - password - bad -"},
      {"motd = \"x\"\n", "game - query - rcon off - password - bad -"},
      // Not TOML: the proxy reports its own file when it starts.
      {"bind = \"127.0.0.1:30010\n", "game - query - rcon off - password - bad -"},
      {"bind = \"127.0.0.1:0\"\n", "game - query - rcon off - password - bad velocity.toml bind=\"127.0.0.1:0\""},
      {"bind = \"127.0.0.1\"\n", "game - query - rcon off - password - bad velocity.toml bind=\"127.0.0.1\""},
      {"bind = \"127.0.0.1:30010 \"\n",
       "game - query - rcon off - password - bad velocity.toml bind=\"127.0.0.1:30010 \""},
      {"bind = 30010\n", "game - query - rcon off - password - bad velocity.toml bind=\"30010\""},
  };
  for (const auto& c : cases) EXPECT_EQ(reading(velocity_ports(c.text)), c.want) << c.text;
}

TEST(ServerPorts, TheRefusalNamesTheFileTheKeyAndTheValue) {
  const FilePorts set = properties_ports(parse_properties("server-port=0\n"));
  const PortSetting* bad = bad_port(set, false);
  ASSERT_NE(bad, nullptr);
  const core::CoreError error = bad_port_error(*bad);
  EXPECT_EQ(core::error_code(error), "invalid_input");
  EXPECT_EQ(core::error_user_message(error),
            "server.properties sets server-port to \"0\", which isn't a port from 1 to 65535: set a free port there "
            "in the server's Files.");
  // RCON's port is looked at only when asked.
  EXPECT_EQ(bad_port(properties_ports(parse_properties("enable-rcon=true\nrcon.port=x\n")), false), nullptr);
}

}  // namespace
}  // namespace varu::dev
