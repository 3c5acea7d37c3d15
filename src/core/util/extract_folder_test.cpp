/*
 * Drives `ExtractFolder` against real temporary folders. The first test replays small scripts of
 * entries: each `Step` goes through `run`, which picks the matching call, and `from` supplies file
 * content as a `Read` callback. A script stops at its first refused step; a script that completes
 * goes on to `check_links`, and in both cases the surroundings of the folder are inspected. The
 * second test keeps one folder for all its cases, so the budget carries over from case to case.
 */
#include "core/util/extract_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// The read position sits behind a shared pointer because `std::function` copies its callable:
// copies then advance one position instead of each starting over. The result is used up by one
// full read, so each write needs a fresh one.
ExtractFolder::Read from(std::string bytes) {
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto at = std::make_shared<std::size_t>(0);
  return [data, at](char* buf, std::size_t n) -> long {
    // Five bytes read through a buffer of four come out as 4, then 1, then 0, which is the end
    // mark `Read` asks for.
    const std::size_t k = std::min(n, data->size() - *at);
    std::copy_n(data->data() + *at, k, buf);
    *at += k;
    return static_cast<long>(k);
  };
}

// One step of an unpack: what it does to the folder.
struct Step {
  // The kind decides how `arg` is read; `Dir` ignores it.
  enum Kind { File, Dir, Link, Copy } kind;
  std::string path;
  std::string arg;  // file content, link target or copy source
};

Status run(ExtractFolder& out, const Step& s) {
  switch (s.kind) {
    case Step::File: {
      auto r = out.write_file(s.path, from(s.arg));
      // The byte count is dropped and the error moved on, so that all four kinds report through a
      // plain `Status`.
      if (!r) return fail(std::move(r).error());
      return {};
    }
    case Step::Dir:
      return out.make_dirs(s.path);
    case Step::Link:
      return out.make_symlink(s.path, s.arg);
    // The source comes first in `copy_file`, so `arg` precedes `path` here, the reverse of the
    // order in `Step`.
    case Step::Copy:
      return out.copy_file(s.arg, s.path);
  }
  return {};
}

// Links made one after another, dangling ones among them, must never carry
// a write or a read out of the folder, and the final check must catch a set
// of links that leads out together. "outside" lies beside the folder.
TEST(ExtractFolder, NothingIsWrittenOrReadOutsideTheFolder) {
  // In the first cases `f` -> `d/../outside` is accepted while `d` is missing: taken lexically it
  // goes down one, up one and down one. Once `d` -> `.` exists, `d/..` is the parent of the folder
  // and `f` leads out. Writing a file `f` replaces that link, so the check passes again; without
  // the file it must fail.
  struct Case {
    std::string what;
    std::vector<Step> steps;
    // When this is false the two fields below are not looked at, whatever the table says.
    bool steps_ok;   // every step succeeds
    bool links_ok;   // the final link check passes
    // The file is read through links: in the case of links that stay inside, `f` leads by way of
    // `bin/y.so` and `lib/y.so` to `lib/x.so`, hence "so".
    std::string in_f;  // what out/f then holds ("" when none)
  } cases[] = {
      {"a dangling link, a link making it lead out, then a file of its name",
       {{Step::Link, "f", "d/../outside"}, {Step::Link, "d", "."}, {Step::File, "f", "new"}}, true, true, "new"},
      {"the same two links alone",
       {{Step::Link, "f", "d/../outside"}, {Step::Link, "d", "."}}, true, false, ""},
      {"a write through a folder link",
       {{Step::Link, "d", "."}, {Step::File, "d/f", "x"}}, false, true, ""},
      {"a copy from a link that leads out",
       {{Step::Link, "f", "d/../outside"}, {Step::Link, "d", "."}, {Step::Copy, "copy", "f"}}, false, false, ""},
      {"a copy onto a link that leads out",
       {{Step::Link, "f", "d/../outside"}, {Step::Link, "d", "."}, {Step::File, "real", "r"}, {Step::Copy, "f", "real"}},
       true, true, "r"},
      {"a link climbing out lexically", {{Step::Link, "a/l", "../../outside"}}, false, true, ""},
      {"an absolute link", {{Step::Link, "l", "/etc/passwd"}}, false, true, ""},
      {"links chained through each other",
       {{Step::Dir, "a", ""}, {Step::Link, "a/l1", ".."}, {Step::Link, "a/l1/l2", ".."}}, false, true, ""},
      {"a dangling link whose rest climbs out", {{Step::Link, "f", "missing/../../outside"}}, false, true, ""},
      {"links that stay inside",
       {{Step::File, "lib/x.so", "so"}, {Step::Link, "lib/y.so", "x.so"}, {Step::Link, "bin", "lib"},
        {Step::Link, "f", "bin/y.so"}},
       true, true, "so"},
      {"a loop of links", {{Step::Link, "a", "b"}, {Step::Link, "b", "a"}}, true, true, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path outside = dir.write("outside", "secret");
    auto out = ExtractFolder::open(dir / "out", "test.tar.gz");
    ASSERT_TRUE(out) << c.what;
    bool ok = true;
    for (const auto& s : c.steps) {
      auto r = run(*out, s);
      if (!r) {
        ok = false;
        // The kind of error matters: an `Io` failure would also stop the step, but would not show
        // that the entry was refused for where it leads.
        EXPECT_TRUE(r.error().is<InvalidDataError>()) << c.what << ": " << r.error().to_string();
        break;
      }
    }
    EXPECT_EQ(ok, c.steps_ok) << c.what;
    if (ok) {
      auto checked = out->check_links();
      EXPECT_EQ(checked.has_value(), c.links_ok) << c.what;
      if (!checked) {
        EXPECT_TRUE(checked.error().is<InvalidDataError>()) << c.what;
      }
      if (!c.in_f.empty()) {
        EXPECT_EQ(TempDir::read(dir / "out/f"), c.in_f) << c.what;
      }
    }
    // Checked for refused scripts too, since a step may do damage before it reports its error.
    EXPECT_EQ(TempDir::read(outside), "secret") << c.what;
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"out", "outside"})) << c.what;
    EXPECT_FALSE(fs::exists(dir / "copy")) << c.what;
  }
}

// The order of the cases matters. Of the budget of 10, `a` takes 4 and leaves 6; `b` breaks its
// own limit and `c` needs 7, so both are refused; `d` needs exactly 6 and fits only if the two
// refusals cost nothing.
TEST(ExtractFolder, EntryLimitsAndTheBudget) {
  TempDir dir;
  auto out = ExtractFolder::open(dir / "out", "a.zip", 10);
  ASSERT_TRUE(out);
  struct Case {
    std::string path;
    std::size_t size;
    std::uint64_t limit;
    std::string error;  // empty: written
  } cases[] = {
      {"a", 4, 4, ""},
      {"b", 5, 4, "entry b is larger than 4 bytes"},
      {"c", 7, UINT64_MAX, "unpacks to more than 10 bytes"},
      {"d", 6, UINT64_MAX, ""},
  };
  for (const auto& c : cases) {
    auto r = out->write_file(c.path, from(std::string(c.size, 'z')), 0640, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().to_string();
      EXPECT_EQ(*r, c.size);
      // An exact match shows that the mode is set after creation, so the umask has no say in it.
      EXPECT_EQ(fs::status(dir / "out" / c.path).permissions() & fs::perms::all, fs::perms(0640));
    } else {
      ASSERT_FALSE(r) << c.path;
      ASSERT_TRUE(r.error().is<InvalidDataError>());
      EXPECT_EQ(r.error().get<InvalidDataError>()->what, "a.zip");
      EXPECT_EQ(r.error().get<InvalidDataError>()->reason, c.error);
    }
  }
  EXPECT_EQ(out->budget_left(), 0u);
}

}  // namespace
}  // namespace varu::core
