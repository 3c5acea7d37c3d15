/*
 * Checks the path rules first as text, with tables of accepted and refused paths, then on disk in
 * a temporary folder with real links. Refusals are compared by their whole message, so the wording
 * and the reason are fixed here too. The steps of the disk test share one root and build on each
 * other: links and folders made early are still there for the later checks.
 */
#include "content/util/relative_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

std::string message_of(const core::CoreError& e) { return core::command_error_from_core(e).message; }

TEST(RelativePath, SplitsOrRefusesWithTheReason) {
  const std::string component = "empty, . or .. component";
  const std::string separator = "separator, colon or control character";
  const std::string dot = "component ends with a dot or a space";
  const std::string reserved = "reserved Windows name";
  const struct {
    // A std::string and not a character pointer, so that the case with a NUL inside keeps all 5 of
    // its bytes.
    std::string path;
    // Set when the path is accepted; nothing means that a refusal with the reason below is
    // expected.
    std::optional<std::vector<std::string>> parts;
    std::string reason;  // when refused
  } cases[] = {
      {"", std::nullopt, "empty"},
      {"/etc/x", std::nullopt, "absolute"},
      {"\\x", std::nullopt, "absolute"},
      {"/x", std::nullopt, "absolute"},
      {"mods/../x", std::nullopt, component},
      {"./a", std::nullopt, component},
      {"mods//a.jar", std::nullopt, component},
      {"mods/", std::nullopt, component},
      {"C:/x", std::nullopt, separator},
      {"a:b", std::nullopt, separator},
      {"a/b\tc", std::nullopt, separator},
      {std::string("a/b\0c", 5), std::nullopt, separator},
      {"file.", std::nullopt, dot},
      {"dir /a", std::nullopt, dot},
      {"config/AUX.json", std::nullopt, reserved},
      {"con", std::nullopt, reserved},
      {"lpt9.txt", std::nullopt, reserved},
      {"mods/aux.jar", std::nullopt, reserved},
      {".con", std::vector<std::string>{".con"}, ""},
      {"com10", std::vector<std::string>{"com10"}, ""},
      {"lpt0", std::vector<std::string>{"lpt0"}, ""},
      {"auxiliary.txt", std::vector<std::string>{"auxiliary.txt"}, ""},
      {"config\\sub\\a.txt", std::vector<std::string>{"config", "sub", "a.txt"}, ""},
      {"config/a\\b.json", std::vector<std::string>{"config", "a", "b.json"}, ""},
  };
  for (const auto& c : cases) {
    const auto got = split_relative_path(c.path);
    if (c.parts) {
      ASSERT_TRUE(got) << c.path << ": " << message_of(got.error());
      EXPECT_EQ(*got, *c.parts) << c.path;
    } else {
      // ASSERT, since reading the error of a successful result on the next line would be wrong.
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(message_of(got.error()), "Unsafe path \"" + c.path + "\" (" + c.reason + ").") << c.path;
    }
  }
}

TEST(RelativePath, JoinsUnderTheRootWithOneSeparator) {
  const struct {
    std::string root, relative, joined;
  } cases[] = {
      {"/r", "config\\sub\\a.txt", "/r/config/sub/a.txt"},
      {"/r/", "a.txt", "/r/a.txt"},
      {"", "a/b", "a/b"},
      {"/", "x", "/x"},
  };
  // "/r/" and "/" already end in a separator and get no second one; an empty root leaves the path
  // relative.
  for (const auto& c : cases) {
    const auto got = join_relative(c.root, c.relative);
    ASSERT_TRUE(got) << c.relative;
    EXPECT_EQ(got->string(), c.joined);
  }
  // The split's error comes through unchanged: it quotes the relative path, not the root.
  EXPECT_EQ(message_of(join_relative("/r", "../x").error()), "Unsafe path \"../x\" (empty, . or .. component).");
}

TEST(RelativePath, EnsureWithinMakesTheFolderAndRefusesLinksOut) {
  TempDir dir;
  const fs::path root = dir / "game";
  fs::create_directories(root);
  // A sibling of the root in the same temporary folder, so anything made through a link out would
  // show up here.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);

  // The parent folders are made; the file itself is not.
  ASSERT_TRUE(ensure_within(root, root / "config" / "deep" / "a.txt"));
  EXPECT_TRUE(fs::is_directory(root / "config" / "deep"));
  EXPECT_FALSE(fs::exists(root / "config" / "deep" / "a.txt"));

  // A folder inside the root that links to a place outside it.
  fs::create_directory_symlink(outside, root / "escape");
  // As text this target is under the root; only resolving the link shows its folder to be
  // dir/outside.
  const auto escaped = ensure_within(root, root / "escape" / "a.txt");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(message_of(escaped.error()),
            "Unsafe path " + (root / "escape" / "a.txt").string() + " (leaves " + fs::canonical(root).string() + ").");
  // Refused before anything is made: no folder appears outside.
  ASSERT_FALSE(ensure_within(root, root / "escape" / "new" / "deep" / "a.txt"));
  // Had the folders been made before the check, outside/new/deep would exist now.
  EXPECT_TRUE(fs::is_empty(outside));
  // A root that is itself a link is resolved first, so its own files pass.
  fs::create_directory_symlink(root, dir / "root-link");
  // Root and parent both resolve below dir/game, so the comparison holds although the root was
  // given by its link.
  EXPECT_TRUE(ensure_within(dir / "root-link", dir / "root-link" / "mods" / "a.jar"));
  // A root not made yet is made with the folder.
  ASSERT_TRUE(ensure_within(dir / "fresh", dir / "fresh" / "mods" / "a.jar"));
  EXPECT_TRUE(fs::is_directory(dir / "fresh" / "mods"));
  // A sibling whose name begins with the root's is outside it.
  fs::create_directories(dir / "gamex");
  fs::create_directory_symlink(dir / "gamex", root / "near");
  // As plain text ".../gamex" begins with ".../game"; compared part by part, "gamex" and "game"
  // differ.
  EXPECT_FALSE(ensure_within(root, root / "near" / "a.txt"));

  // A bare name has an empty parent path and is refused before the root is looked at.
  EXPECT_EQ(message_of(ensure_within(root, "a.txt").error()), "No parent for a.txt.");
  // A parent that can't be made is Io on that parent.
  dir.write("game/file", "x");
  // The parent is an existing regular file inside the root: it passes the first check, and making
  // it as a folder is what fails.
  const auto blocked = ensure_within(root, root / "file" / "a.txt");
  ASSERT_FALSE(blocked);
  // Makes sure that the error is of the Io kind before its path is read through the pointer.
  ASSERT_NE(blocked.error().get<core::IoError>(), nullptr);
  EXPECT_EQ(blocked.error().get<core::IoError>()->path, root / "file");
}

TEST(RelativePath, WithPathErrorNamesThePath) {
  // A default error code means success, so the path plays no part.
  EXPECT_TRUE(with_path_error({}, "/x"));
  const auto failed = with_path_error(std::make_error_code(std::errc::permission_denied), "/x/y");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().get<core::IoError>()->path, fs::path("/x/y"));
}

}  // namespace
}  // namespace varu::content
