// The loopback server's handlers never outlive the state they read.
#include "tests/support/http_server.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "tests/support/loopback_socket.h"
#include "tests/support/timeouts.h"

namespace varu::testing {
namespace {

// Sends a GET of `path` and gives everything the server answered before it
// closed the connection (bounded).
std::string get(std::uint16_t port, const std::string& path) {
  const base::UniqueFd fd = connect_loopback(port);
  if (!fd) return "";
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::write(fd.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
  std::string said;
  const auto end = std::chrono::steady_clock::now() + timeouts::launcher();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  return said;
}

// A fixture as the command tests have them: the server belongs to the base,
// and a route added by the derived fixture reads one of the derived
// fixture's members, so the member goes before the base stops the server.
// The handler waits for a gate the test opens.
struct ServingBase {
  virtual ~ServingBase() = default;
  HttpServer server;
};

struct Serving : ServingBase {
  Serving(Event& gate, std::function<void()> release) : stop_first(server, std::move(release)) {
    server.route("/held", [this, &gate](const RecordedRequest&) {
      EXPECT_TRUE(gate.wait(timeouts::launcher()));
      return Reply{.body = answer};
    });
  }
  std::string answer = std::string(200, 'a');  // on the heap, so a late read is a use after free
  StopServerFirst stop_first;
};

// A handler still held when its fixture's teardown begins wakes while the
// server stops, before the members it reads go, whether what it waits on
// opens from elsewhere once the stop began or the stop opens it itself
// (`release`); its answer still goes out.
TEST(HttpServer, AHandlerWokenInTheTeardownReadsLiveState) {
  for (const bool released_by_the_stop : {false, true}) {
    SCOPED_TRACE(released_by_the_stop ? "opened by the stop's release" : "opened once the stop began");
    Event gate;
    auto fixture = std::make_unique<Serving>(
        gate, released_by_the_stop ? std::function<void()>([&gate] { gate.signal(); }) : std::function<void()>());
    const std::uint16_t port = fixture->server.port();
    std::string held_answer;
    std::thread held([&] { held_answer = get(port, "/held"); });
    EXPECT_TRUE(fixture->server.await_count("/held", 1, timeouts::event()));
    // A request paused until the server stops: its answer comes once the
    // stop began, which in a fixture without the stop first is after the
    // derived fixture's members went; it opens the gate.
    std::thread opener;
    if (!released_by_the_stop) {
      fixture->server.route("/until-stop", Reply{.delay = 2 * timeouts::launcher()});
      opener = std::thread([&] {
        (void)get(port, "/until-stop");
        gate.signal();
      });
      EXPECT_TRUE(fixture->server.await_count("/until-stop", 1, timeouts::event()));
    }
    fixture.reset();
    held.join();
    if (opener.joinable()) opener.join();
    EXPECT_NE(held_answer.find("HTTP/1.1 200"), std::string::npos) << held_answer;
    EXPECT_NE(held_answer.find(std::string(200, 'a')), std::string::npos) << held_answer;
  }
}

}  // namespace
}  // namespace varu::testing
