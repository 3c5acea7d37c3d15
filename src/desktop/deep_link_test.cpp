/*
 * Checks scheme matching, the quoting in the desktop entry, atomic file replacement and the
 * registration as GIO reports it. The first three tests need only strings or a temporary folder.
 * The last one writes to the user's data and config folders, so it has to ask for a desktop
 * session before anything else.
 */
#include "desktop/deep_link.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "desktop/atomic_file.h"
#include "tests/support/desktop_session.h"
#include "tests/support/temp_dir.h"

namespace varu::desktop {
namespace {

TEST(DeepLinks, RecognisesOnlyItsSchemes) {
  DeepLinkPlugin links({"varu"});
  EXPECT_TRUE(links.handles("varu://play/abc"));
  EXPECT_TRUE(links.handles("VARU://play"));
  EXPECT_FALSE(links.handles("varu:"));
  // A matching prefix isn't enough: index 4 holds 'x' where the colon has to be.
  EXPECT_FALSE(links.handles("varux://play"));
  EXPECT_FALSE(links.handles("https://varu/"));
  EXPECT_FALSE(links.handles("--flag"));
}

TEST(DeepLinks, HandlerEntryQuotesTheExecutable) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // The third case shows both escaping passes: its dollar sign ends up behind two backslashes, one
  // from the quoting and one from doubling that backslash. The fourth shows that a percent sign is
  // doubled without forcing quotes.
  const Case cases[] = {
      {"/usr/bin/varu-launcher", "/usr/bin/varu-launcher"},
      {"/opt/My Apps/varu", "\"/opt/My Apps/varu\""},
      {"/opt/a$b\"c", "\"/opt/a\\\\$b\\\\\"c\""},
      {"/opt/100%/varu", "/opt/100%%/varu"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.path), c.exec) << c.path;

  const std::string entry = scheme_handler_entry("Varu Launcher", "/opt/My Apps/varu", {"varu"});
  EXPECT_NE(entry.find("Exec=\"/opt/My Apps/varu\" %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/varu;\n"), std::string::npos);
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaries) {
  testing::TempDir tmp;
  const auto file = tmp / "a.desktop";
  ASSERT_TRUE(write_file_atomic(file, "one").has_value());
  ASSERT_TRUE(write_file_atomic(file, "two").has_value());
  EXPECT_EQ(testing::TempDir::read(file), "two");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
  // Counts everything in the folder, so a temporary file left by either write would push the
  // number above 1.
  EXPECT_EQ(entries, 1);
  // The parent folders don't exist, and the write is expected to fail with an error that names the
  // target path, not to create them.
  auto missing = write_file_atomic(tmp / "no/such/dir/x", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("no/such/dir/x"), std::string::npos);
}

TEST(DeepLinks, RegistersTheExecutableAsTheSchemeHandler) {
  VARU_REQUIRE_DESKTOP();  // for a HOME of its own
  DeepLinkPlugin links({"varu"});
  // The desktop only takes entries whose program exists: a copy of this one
  // in a folder with a space.
  testing::TempDir tmp;
  const auto exe = tmp / "Varu Test/varu";
  std::filesystem::create_directories(exe.parent_path());
  // copy_file carries the permissions over, so the copy is executable too, as the desktop's check
  // of the program requires.
  std::filesystem::copy_file("/bin/true", exe);
  auto first = links.register_schemes("dev.varu.test", "Varu Test", exe);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::filesystem::path entry =
      std::filesystem::path(g_get_user_data_dir()) / "applications/dev.varu.test-handler.desktop";
  // The space in the folder name forces the quoted form of the path, with %u outside the quotes.
  EXPECT_NE(testing::TempDir::read(entry).find("Exec=\"" + exe.string() + "\" %u"), std::string::npos);
  // Asked afresh, the desktop names our entry as the handler.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("varu");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "dev.varu.test-handler.desktop");
  // The lookup hands its caller a reference, which is released here.
  g_object_unref(handler);
  // Registering again (every start does) keeps one entry and stays the default.
  ASSERT_TRUE(links.register_schemes("dev.varu.test", "Varu Test", exe).has_value());
  // Looks at the stored association itself after the second registration, not just at what a
  // lookup returns.
  const std::string mimeapps =
      testing::TempDir::read(std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list");
  EXPECT_NE(mimeapps.find("x-scheme-handler/varu=dev.varu.test-handler.desktop"), std::string::npos) << mimeapps;
}

}  // namespace
}  // namespace varu::desktop
