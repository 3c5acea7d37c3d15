#include "base/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace varu::base {
namespace {

namespace fs = std::filesystem;

// What stands where a file is expected: each opens (or fails) at once, and
// only a regular file, or a link to one, is read.
TEST(RegularFile, OnlyRegularFilesAreReadAndNothingBlocks) {
  varu::testing::TempDir dir;
  const fs::path file = dir.write("file.txt", "hello");
  fs::create_symlink(file, dir / "link");
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A socket file (as a local tool could leave).
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string name;
    int error;  // 0: read
  } cases[] = {
      {"file.txt", 0}, {"link", 0}, {"folder", EISDIR}, {"fifo", kNotRegularFile}, {"sock", ENXIO}, {"missing", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_regular_file((dir / c.name).c_str(), 1024);
    if (c.error == 0) {
      ASSERT_TRUE(read) << std::strerror(read.error());
      EXPECT_EQ(*read, "hello");
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
  // The device files of the system are refused the same way.
  EXPECT_EQ(open_regular_file("/dev/null").error(), kNotRegularFile);

  // A descriptor given back blocks again, and the limit holds.
  auto fd = open_regular_file(file.c_str());
  ASSERT_TRUE(fd);
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(read_regular_file(file.c_str(), 4).error(), EFBIG);
  EXPECT_TRUE(read_regular_file(file.c_str(), 5));
}

}  // namespace
}  // namespace varu::base
