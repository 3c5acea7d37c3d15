#include "dev/clients/connection.h"

#include <gtest/gtest.h>

namespace varu::dev {
namespace {

TEST(ClientConnection, ReadsTheFileAndRefusesBadShapes) {
  auto full = read_client_connection_json(
      R"( {"state":"in_game","extra":[1,{"x":2}],"pid":4242,"token":"t0k","url":"http://127.0.0.1:25900/mcp"} )");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->url, "http://127.0.0.1:25900/mcp");
  EXPECT_EQ(full->token, "t0k");
  EXPECT_EQ(full->pid, 4242u);
  EXPECT_EQ(full->state, "in_game");

  auto bare = read_client_connection_json(R"({"url":"http://h/","token":"t","pid":null})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->pid, std::nullopt);
  EXPECT_EQ(bare->state, "");

  struct Case {
    const char* text;
    const char* says;  // a piece of the error's text
  };
  const Case bad[] = {
      {R"({"token":"t"})", "missing field `url`"},
      {R"({"url":"u"})", "missing field `token`"},
      {R"({"url":"u","token":"t","url":"v"})", "duplicate field `url`"},
      {R"({"url":"u","token":"t","pid":"12"})", "invalid type"},
      {R"({"url":"u","token":"t","pid":-1})", "expected u32"},
      {R"({"url":"u","token":"t","pid":4294967296})", "expected u32"},
      {R"({"url":"u","token":"t"} x)", ""},
      {R"(["u","t"])", ""},
      {"", ""},
  };
  for (const Case& c : bad) {
    auto r = read_client_connection_json(c.text, "clients/a/config/steward/client-mcp.json");
    ASSERT_FALSE(r) << c.text;
    ASSERT_TRUE(r.error().is<core::JsonError>()) << c.text;
    EXPECT_NE(r.error().to_string().find("client-mcp.json"), std::string::npos) << r.error().to_string();
    EXPECT_NE(r.error().debug_dump().find(c.says), std::string::npos) << c.text << ": " << r.error().debug_dump();
  }
}

TEST(ClientConnection, LiveViewUrlBoundsTheSettingsAndKeepsTheServer) {
  struct Case {
    LiveViewSettings asked;
    const char* query;
  };
  const Case cases[] = {
      {{0, 4000, 10}, "fps=1&width=1920&quality=30"},
      {{45, 100, 99}, "fps=30&width=160&quality=95"},
      {{}, "fps=10&width=640&quality=70"},
      {{30, 1920, 95}, "fps=30&width=1920&quality=95"},
      {{1, 160, 30}, "fps=1&width=160&quality=30"},
  };
  for (const Case& c : cases) {
    auto url = live_view_url("http://127.0.0.1:25900/mcp?session=1", c.asked);
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(*url, std::string("http://127.0.0.1:25900/stream?") + c.query);
  }
  auto no_path = live_view_url("http://localhost:8080", {});
  ASSERT_TRUE(no_path);
  EXPECT_EQ(*no_path, "http://localhost:8080/stream?fps=10&width=640&quality=70");

  for (const char* bad : {"not a url", "", "http://[::1"}) {
    auto r = live_view_url(bad, {});
    ASSERT_FALSE(r) << bad;
    ASSERT_TRUE(r.error().is<core::InvalidDataError>());
    EXPECT_NE(r.error().to_string().find("Steward's client-mcp.json"), std::string::npos) << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(std::string("url ") + bad + ": "), std::string::npos)
        << r.error().to_string();
  }
}

TEST(ClientConnection, StreamBoundaryIsTheParameterInAnyCaseAndQuoting) {
  struct Case {
    const char* header;
    std::optional<std::string> boundary;
  };
  const Case cases[] = {
      {R"(multipart/x-mixed-replace; Boundary = "frame")", "frame"},
      {"multipart/x-mixed-replace;boundary=steward-frame", "steward-frame"},
      {R"(multipart/x-mixed-replace; charset=utf-8; BOUNDARY="""b1""" ; x=y)", "b1"},
      {"multipart/x-mixed-replace; nothing; boundary=late", "late"},
      {R"(multipart/x-mixed-replace; boundary=""; boundary=second)", "second"},
      {"multipart/x-mixed-replace", std::nullopt},
      {"multipart/x-mixed-replace; boundary=", std::nullopt},
      {R"(multipart/x-mixed-replace; boundary="")", std::nullopt},
      {"boundary=first-piece-is-the-type", std::nullopt},
      {"multipart/x-mixed-replace; boundaryx=a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_boundary(c.header), c.boundary) << c.header;
}

}  // namespace
}  // namespace varu::dev
