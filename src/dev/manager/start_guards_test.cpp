/*
 * Runs the start checks against real temporary folders, real sockets and real file modes, and
 * compares their results with exact texts. Most tests are tables: each row is written into a fresh
 * or overwritten file, the folder is opened as a handle, the guard is called, and then its answer,
 * the record in memory and the files on disk are compared. The port tests check that a record, its
 * saved `server.json` and the properties file agree after a start, and that a refusal leaves them
 * as they were. Rows that need another user's file run only as root. The last test covers the Java
 * command line instead.
 */
#include "dev/manager/start_guards.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/util/beneath.h"
#include "core/util/proc.h"
#include "dev/machine/loopback_listener_test_support.h"
#include "dev/machine/port_probe.h"
#include "dev/manager/server_java.h"
#include "dev/records/server_folder_test_support.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// The folder held as a start holds it.
core::FolderHandle held(const fs::path& folder) {
  // The handle is moved out of the result, so the caller owns it; passed as a temporary it stays
  // open until the guard's call has returned.
  auto opened = core::FolderHandle::open(folder);
  EXPECT_TRUE(opened) << opened.error().to_string();
  return std::move(*opened);
}

// Flattens a status into "code: message / detail", so that one string comparison covers all three
// and a failure prints the whole error. An error without a detail would still end in " / ".
std::string outcome(const core::Status& s) {
  if (s) return "ok";
  return core::error_code(s.error()) + ": " + core::error_user_message(s.error()) + " / " +
         core::error_detail(s.error()).value_or("");
}

TEST(StartGuards, MemoryFloorFromTheMachinesFigures) {
  struct Case {
    std::string meminfo;
    std::uint64_t floor;
    std::string want;
  };
  // The figures are in kB and the floor in MiB: 5120000 / 1024 = 5000, below 6144, so refused,
  // while 7000000 / 1024 is about 6835 and passes. A known total with no available figure counts
  // as 0 MiB, which is refused at 6144 but passes a floor of 0, since 0 isn't below 0.
  const std::vector<Case> cases = {
      {"MemTotal: 16000000 kB\nMemAvailable: 5120000 kB\n", 6144,
       "dev_budget: There isn't enough free memory to start a server. / 5000 MiB available, the floor is 6144 MiB "
       "(dev settings memoryFloorMb): stop a server or a client first"},
      {"MemTotal: 16000000 kB\nMemAvailable: 7000000 kB\n", 6144, "ok"},
      {"MemAvailable: 10 kB\n", 6144, "ok"},  // no total: never refused
      {"MemTotal: 16000000 kB\n", 6144,
       "dev_budget: There isn't enough free memory to start a server. / 0 MiB available, the floor is 6144 MiB "
       "(dev settings memoryFloorMb): stop a server or a client first"},
      {"MemTotal: 16000000 kB\n", 0, "ok"},
  };
  // A new budget for each row, so that a figure missing from one row's text can't be filled by the
  // row before.
  for (const auto& c : cases) {
    MachineBudget b;
    memory_budget(b, c.meminfo, c.floor);
    EXPECT_EQ(outcome(budget_error(b)), c.want) << c.meminfo;
  }
}

TEST(StartGuards, BusyPortsAreListedInOrderAndTheFirstNamesItsHolderAndTheWayOn) {
  // Both listeners hold their ports until the end of the test; the calls below depend on that.
  LoopbackListener game, steward;
  const std::uint16_t rcon = varu::testing::free_loopback_port();
  EXPECT_FALSE(port_is_free(game.port())) << "taken on 127.0.0.1 only";
  // The listeners are this process's own, so the process table names it.
  const auto self = core::proc::stat_of(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  // The free port stands between the two taken ones, so the expected "busy: [game, steward]" shows
  // both that free ports are left out and that the given order is kept. The steward's port has an
  // empty setting, the case of a port that no file sets.
  const std::vector<ServerPort> ports{{game.port(), "server-port"}, {rcon, "rcon.port"}, {steward.port(), {}}};
  const auto taken = busy_ports_error(ports);
  EXPECT_EQ(outcome(taken),
            fmt::format("dev_port_in_use: Port {} is taken by {} (pid {}). / busy: [{}, {}]: change server-port in "
                        "the server's Files, or stop {}",
                        game.port(), self->comm, self->pid, game.port(), steward.port(), self->comm));
  ASSERT_FALSE(taken);
  // The params carry the same values as the sentence, so a caller needn't parse the text. They
  // describe the first busy port alone; the second is found just in the detail's list.
  const core::Params want{{"port", std::int64_t{game.port()}},
                          {"setting", std::string("server-port")},
                          {"program", self->comm},
                          {"pid", std::int64_t{self->pid}}};
  EXPECT_EQ(core::error_params(taken.error()), want);
  // A port no file sets has only the program to stop.
  const std::vector<ServerPort> steward_only{{rcon, "rcon.port"}, {steward.port(), {}}};
  // With no setting to change, the way on loses its "change ... in the server's Files, or" half.
  // The free port comes first here, so the port named is the first busy one, not the first given.
  EXPECT_EQ(outcome(busy_ports_error(steward_only)),
            fmt::format("dev_port_in_use: Port {} is taken by {} (pid {}). / busy: [{}]: stop {}", steward.port(),
                        self->comm, self->pid, steward.port(), self->comm));
  const std::vector<ServerPort> free_one{{rcon, "rcon.port"}};
  EXPECT_EQ(outcome(busy_ports_error(free_one)), "ok");
}

TEST(StartGuards, APortHeldWithoutAListenerHasNoProgramToName) {
  // Bound, not listening: the port can't be taken, and no table lists a listener.
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Zeroed, so the port is 0 and the system picks a free one at the bind; `getsockname` below is
  // then the way to learn which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::uint16_t port = ntohs(a.sin_port);
  const std::vector<ServerPort> ports{{port, "server-port"}};
  // The error has to come from the port being unavailable, not from finding a listener: the
  // message falls back to "another program" and gives no pid, and the way on says "the other
  // program". The setting is still known, so it is still offered.
  EXPECT_EQ(outcome(busy_ports_error(ports)),
            fmt::format("dev_port_in_use: Port {} is taken by another program. / busy: [{}]: change server-port in "
                        "the server's Files, or stop the other program",
                        port, port));
}

// What a launcher-made server's own files set of its ports is taken into
// its record before the port check, and saved; what isn't set leaves the
// record's, and a set value that isn't a port refuses the start naming
// the file and the key. The record holds game port 30000 (and RCON port
// 30001 when a case says so).
TEST(StartGuards, ThePortsAServersFilesSetAreTakenIntoItsRecord) {
  // The defaults are a Paper server without RCON, no file, and no refusal, so a row names just
  // what differs from that.
  struct Case {
    std::string name;
    ServerKind kind = ServerKind::Paper;
    bool rcon = false;
    std::optional<std::string> file;  // server.properties, or velocity.toml for a proxy
    Ports want;
    std::optional<std::string> file_after;  // none: as it was
    std::string refused;                    // the refusal's message; empty: taken
  };
  // The starting ports of the record, and also the expected ones wherever nothing may change,
  // refusals included.
  const Ports kept{.game = 30000};
  const Ports kept_rcon{.game = 30000, .rcon = 30001};
  // A query port moves along only when it equals the recorded game port: 30000 becomes 30010, but
  // 30020 stays. The last of repeated keys wins. Blanks before a value are dropped and a plus sign
  // is taken, while a trailing blank belongs to the value and makes it no port. `rcon.port` counts
  // only when the record has an RCON port and the file turns RCON on, so a 0 there refuses one row
  // and is ignored in another. A proxy's `bind` counts only at the top level, not inside a table.
  const std::vector<Case> cases = {
      {.name = "moved, and the query port that followed it",
       .file = "#mine\nserver-port=30010\nquery.port=30000\nmotd=Mine\n",
       .want = {.game = 30010},
       .file_after = "#mine\nserver-port=30010\nquery.port=30010\nmotd=Mine\n"},
      {.name = "moved, a query port of its own",
       .file = "server-port=30010\nquery.port=30020\n",
       .want = {.game = 30010}},
      {.name = "moved, no query port", .file = "server-port = +30010\n", .want = {.game = 30010}},
      {.name = "the last entry", .file = "server-port=30010\nserver-port=30011\n", .want = {.game = 30011}},
      {.name = "as recorded", .file = "server-port=30000\nquery.port=30000\n", .want = kept},
      {.name = "zero",
       .file = "server-port=0\nquery.port=30000\n",
       .want = kept,
       .refused = "server.properties sets server-port to \"0\", which isn't a port from 1 to 65535: set a free port "
                  "there in the server's Files."},
      {.name = "too big",
       .file = "server-port=70000\n",
       .want = kept,
       .refused = "server.properties sets server-port to \"70000\", which isn't a port from 1 to 65535: set a free "
                  "port there in the server's Files."},
      {.name = "empty",
       .file = "server-port=\n",
       .want = kept,
       .refused = "server.properties sets server-port to \"\", which isn't a port from 1 to 65535: set a free port "
                  "there in the server's Files."},
      {.name = "a trailing blank, which the server doesn't take",
       .file = "server-port=30010 \n",
       .want = kept,
       .refused = "server.properties sets server-port to \"30010 \", which isn't a port from 1 to 65535: set a free "
                  "port there in the server's Files."},
      {.name = "leading blanks", .file = "server-port=  30010\n", .want = {.game = 30010}},
      {.name = "no key", .file = "motd=x\n", .want = kept},
      {.name = "no file", .want = kept},
      {.name = "RCON moved",
       .rcon = true,
       .file = "server-port=30000\nenable-rcon=true\nrcon.port=30002\n",
       .want = {.game = 30000, .rcon = 30002}},
      {.name = "RCON on in capitals",
       .rcon = true,
       .file = "enable-rcon=TRUE\nrcon.port=30002\n",
       .want = {.game = 30000, .rcon = 30002}},
      {.name = "RCON's port zero",
       .rcon = true,
       .file = "enable-rcon=true\nrcon.port=0\n",
       .want = kept_rcon,
       .refused = "server.properties sets rcon.port to \"0\", which isn't a port from 1 to 65535: set a free port "
                  "there in the server's Files."},
      {.name = "RCON's port unused", .file = "enable-rcon=true\nrcon.port=0\n", .want = kept},
      {.name = "RCON off in the file", .rcon = true, .file = "enable-rcon=false\nrcon.port=30002\n", .want = kept_rcon},
      {.name = "no RCON in the record", .file = "enable-rcon=true\nrcon.port=30002\n", .want = kept},
      {.name = "a proxy's bind",
       .kind = ServerKind::Velocity,
       .file = "online-mode = false\nbind = \"127.0.0.1:30010\"\n\n[servers]\n",
       .want = {.game = 30010}},
      {.name = "a proxy's bind with a comment after it",
       .kind = ServerKind::Velocity,
       .file = "bind = \"127.0.0.1:30010\" # the proxy's address\n",
       .want = {.game = 30010}},
      {.name = "a proxy's bind in single quotes",
       .kind = ServerKind::Velocity,
       .file = "bind = '127.0.0.1:30010'\n",
       .want = {.game = 30010}},
      {.name = "a proxy's bind without a port",
       .kind = ServerKind::Velocity,
       .file = "bind = \"127.0.0.1\"\n",
       .want = kept,
       .refused = "velocity.toml sets bind to \"127.0.0.1\", which isn't a port from 1 to 65535: set a free port "
                  "there in the server's Files."},
      {.name = "a proxy's bind only in a table",
       .kind = ServerKind::Velocity,
       .file = "[advanced]\nbind = \"127.0.0.1:30010\"\n",
       .want = kept},
      {.name = "a proxy's server.properties", .kind = ServerKind::Velocity, .file = std::nullopt, .want = kept},
  };
  // Each row has its own folder, so a `server.json` found at the end can only come from this row's
  // call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    varu::testing::TempDir dir;
    const fs::path files = dir / "files";
    fs::create_directories(files);
    const fs::path file = files / (c.kind == ServerKind::Velocity ? "velocity.toml" : "server.properties");
    if (c.file) std::ofstream(file, std::ios::binary) << *c.file;
    // A proxy row without a file gets a `server.properties` that sets 30010. The expected port
    // stays 30000, which shows that a proxy's ports aren't read from there.
    if (c.kind == ServerKind::Velocity && !c.file) std::ofstream(files / "server.properties") << "server-port=30010\n";
    ServerConfig config;
    config.id = "s";
    config.kind = c.kind;
    config.ports = c.rcon ? kept_rcon : kept;
    const auto entry = new_registry_entry("s", dir / "record", config);
    const auto taken = take_file_ports(dir / "dev", *entry, held(files));
    if (!c.refused.empty()) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(core::error_code(taken.error()), "invalid_input");
      EXPECT_EQ(core::error_user_message(taken.error()), c.refused);
    } else {
      ASSERT_TRUE(taken) << taken.error().to_string();
      // The answer must be true exactly when the expected ports differ from those the record began
      // with. A file that sets 30000 again gives false, and nothing is saved.
      EXPECT_EQ(*taken, c.want != config.ports);
    }
    // Checked for refusals too: a value that isn't a port must leave the record in memory as it
    // was, not half updated.
    EXPECT_EQ(entry->config().ports, c.want);
    const auto stored = read_server_config(varu::testing::TempDir::read(dir / "record" / "server.json"));
    // The record in memory and the one on disk must move together, so after a true answer the
    // saved ports are read back; after false or a refusal the file must not exist at all.
    if (taken && *taken) {
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->ports, c.want);
    } else {
      EXPECT_FALSE(fs::exists(dir / "record" / "server.json")) << "nothing to save";
    }
    if (c.file) {
      // Compared whole, so comments, unrelated keys and the order of lines have to survive the
      // rewrite. Without a `file_after` the text must be exactly what was written, as for the
      // "zero" row, whose query port 30000 stays though it equals the recorded port.
      EXPECT_EQ(varu::testing::TempDir::read(file), c.file_after.value_or(*c.file));
    }
  }
}

// The query port's rewrite leaves the file owner-only and writes a link through
// to its target inside the server's folder; a link leading out of it is
// left alone, its target neither read nor written, and the record keeps
// its ports.
TEST(StartGuards, TheQueryPortsRewriteKeepsTheModeAndLinksInsideOnly) {
  // The record below starts at 30000, so this query port follows the game port and forces a
  // rewrite. With any other query port the file wouldn't be written and its mode would prove
  // nothing.
  const std::string before = "server-port=30010\nquery.port=30000\n";
  const std::string after = "server-port=30010\nquery.port=30010\n";
  struct Case {
    std::string name;
    std::string link;  // where server.properties links to, from the files folder; empty: a file
    fs::perms mode;
    bool taken;
    fs::perms after;  // the mode the rewrite leaves
  };
  // Where the file is rewritten the mode ends at 0600, whether it began at 0600 or 0640. The file
  // outside keeps its 0644, which shows that not even its mode was touched.
  const std::vector<Case> cases = {
      {"an owner-only file", "", fs::perms(0600), true, fs::perms(0600)},
      {"a file others may read is narrowed", "", fs::perms(0640), true, fs::perms(0600)},
      {"a link inside", "conf/server.properties", fs::perms(0640), true, fs::perms(0600)},
      {"a link out of the folder", "../elsewhere/server.properties", fs::perms(0644), false, fs::perms(0644)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    varu::testing::TempDir dir;
    const fs::path files = dir / "files";
    // Where the text really lies. The link is relative to the files folder, so "../elsewhere" is a
    // sibling of it inside the same temporary folder.
    const fs::path real = c.link.empty() ? files / "server.properties" : files / c.link;
    fs::create_directories(real.parent_path());
    fs::create_directories(files);
    std::ofstream(real, std::ios::binary) << before;
    // Set explicitly, since the mode of a newly created file depends on the process's umask.
    fs::permissions(real, c.mode);
    if (!c.link.empty()) fs::create_symlink(c.link, files / "server.properties");
    ServerConfig config;
    config.id = "s";
    config.ports = Ports{.game = 30000};
    const auto entry = new_registry_entry("s", dir / "record", config);
    const auto taken = take_file_ports(dir / "dev", *entry, held(files));
    // Both branches expect success. A link leading out isn't an error here: it is treated like a
    // missing file, so the answer is false and the start would go on with the recorded port.
    if (c.taken) {
      ASSERT_TRUE(taken) << taken.error().to_string();
      EXPECT_EQ(entry->config().ports.game, 30010);
      EXPECT_EQ(varu::testing::TempDir::read(real), after);
    } else {
      ASSERT_TRUE(taken) << taken.error().to_string();
      EXPECT_FALSE(*taken);
      EXPECT_EQ(varu::testing::TempDir::read(real), before);
      EXPECT_EQ(entry->config().ports.game, 30000);
    }
    // `status` follows the link and so gives the target's mode, while `is_symlink` looks at the
    // name itself. Together they show that the rewrite went through the link and didn't replace it
    // with a plain file.
    EXPECT_EQ(fs::status(real).permissions(), c.after);
    EXPECT_EQ(fs::is_symlink(files / "server.properties"), !c.link.empty());
  }
}

// A start whose query-port rewrite meets a server.properties of another
// user is refused by a reason of its own, which says whose file it is and
// the way on; the file is left as it is.
TEST(StartGuards, TheQueryPortsRewriteLeavesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  varu::testing::TempDir dir;
  const fs::path files = dir / "files";
  const fs::path theirs = dir.write("files/server.properties", "server-port=30010\nquery.port=30000\n");
  // The file has to be another user's while still readable, so the ports are read and the rewrite
  // is what meets the foreign owner.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
  const passwd* pw = ::getpwuid(65534);
  // The numeric id stands in where the system has no account of that number, and the expected
  // message has to use the same fallback.
  const std::string owner = pw ? pw->pw_name : "65534";
  ServerConfig config;
  config.id = "s";
  config.ports = Ports{.game = 30000};
  const auto entry = new_registry_entry("s", dir / "record", config);
  const auto taken = take_file_ports(dir / "dev", *entry, held(files));
  ASSERT_FALSE(taken);
  EXPECT_EQ(core::error_code(taken.error()), "dev_file_of_another_user");
  EXPECT_EQ(core::error_user_message(taken.error()),
            fmt::format("{0} belongs to {1}, so the launcher left it as it is: give the server a file of your own, or "
                        "have {1} change it.",
                        theirs.string(), owner));
  // Neither side may move when the rewrite is refused: had the record taken 30010, it would
  // disagree with a query port still at 30000.
  EXPECT_EQ(varu::testing::TempDir::read(theirs), "server-port=30010\nquery.port=30000\n");
  EXPECT_EQ(entry->config().ports.game, 30000);
}

// Another user who can write the server's folder swaps the folder that
// server.properties links into for a link to a folder of the user's (whose
// own server.properties has the same ports) while starts take the ports
// and move query.port along: nothing there is written or removed. As a
// thread of this process, and as nobody in each kind of shared folder.
void query_port_rewrites_stay_inside(testing::Swapper who, const testing::SharedFolder& shared) {
  SCOPED_TRACE(shared.name);
  // The two files set the same ports and differ in the password, so a copy of the launcher's text
  // that lands in the wrong folder can be told apart by "kept-0123".
  const std::string before = "server-port=30010\nquery.port=30000\nrcon.password=kept-0123\n";
  varu::testing::TempDir dir;
  const fs::path files = dir / "files";
  testing::share_folder(files, shared);
  dir.write("mine/server.properties", "server-port=30010\nquery.port=30000\nrcon.password=my-own\n");
  // The link goes through the folder "kept", the one being swapped, so its meaning changes from
  // one moment to the next while the ports are taken.
  fs::create_symlink("kept/server.properties", files / "server.properties");
  ServerConfig config;
  config.id = "s";
  config.ports = Ports{.game = 30000};
  // Each round needs the file and the record put back. After one successful take the file has
  // query.port 30010 and the record 30010, so a second call would find nothing to move and write
  // nothing. The callback answers true only when the ports were really taken in that round.
  testing::expect_writes_stay_inside(
      files, "kept", dir / "mine", who, "kept-0123", 300, [&](testing::FolderSwap& swap) {
        // The file as the launcher wrote it, again, in the real folder wherever it stands.
        const base::UniqueFd file(::openat(swap.real_folder(), "server.properties",
                                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        // A round whose file couldn't be written in full reports false before any port is taken.
        // The file is opened relative to the folder's descriptor and not by path, so the swap
        // can't redirect this write.
        if (!file || ::write(file.get(), before.data(), before.size()) != static_cast<ssize_t>(before.size()))
          return false;
        const auto entry = new_registry_entry("s", dir / "record", config);
        const auto taken = take_file_ports(dir / "dev", *entry, held(files));
        return taken && *taken;
      });
}

TEST(StartGuards, TheQueryPortsRewriteStaysInsideWhileAFolderIsSwappedForALinkOut) {
  // A thread needs no other user, so this runs without root and on the first kind of shared folder
  // alone; the root test below goes through them all.
  query_port_rewrites_stay_inside(testing::Swapper::Thread, testing::shared_folders().front());
}

TEST(StartGuards, TheQueryPortsRewriteStaysInsideWhileAnotherUserSwapsAFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's swaps need root, to drop to nobody";
  for (const auto& shared : testing::shared_folders())
    query_port_rewrites_stay_inside(testing::Swapper::OtherUser, shared);
}

// A server.properties holding the RCON password that others can read is
// said at the start with who can read it and the way on; one only its owner
// reads, one without RCON or without a password, and a link say nothing.
// A colleague's file (another user's, as root) asks its owner.
TEST(StartGuards, AnRconPasswordOthersCanReadIsSaid) {
  const std::string rcon = "enable-rcon=TRUE\nrcon.password=hunter2\n";
  const passwd* me = ::getpwuid(::geteuid());
  // Copied into a string at once: `getpwuid` may reuse its storage, so the lookup of the next user
  // could overwrite this entry.
  const std::string my_name = me ? me->pw_name : std::to_string(::geteuid());
  const passwd* nobody = ::getpwuid(65534);
  const std::string their_name = nobody ? nobody->pw_name : "65534";
  struct Case {
    std::string name, text;
    unsigned mode;
    bool theirs;
    std::string want;  // with {file}
  };
  // The wording follows the mode and the owner. In 0644 everyone can read, which is said instead
  // of the group; in 0640 just the group can. For a file of one's own the advice is the `chmod`,
  // for another user's it is to ask the owner. An empty text expects no warning: mode 0600, RCON
  // off, or an empty password, even where the file is open to all.
  const std::vector<Case> cases = {
      {"every user", rcon, 0644, false,
       "{file} holds the RCON password, and every user of this computer can read it (mode 0644, owned by " + my_name +
           "): make it readable by you alone (chmod 600 {file}) and set a new rcon.password."},
      {"the group", rcon, 0640, false,
       "{file} holds the RCON password, and the members of the group {group} can read it (mode 0640, owned by " +
           my_name + "): make it readable by you alone (chmod 600 {file}) and set a new rcon.password."},
      {"a colleague's", rcon, 0644, true,
       "{file} holds the RCON password, and every user of this computer can read it (mode 0644, owned by " +
           their_name + "): ask " + their_name + " to make it readable by " + their_name +
           " alone (chmod 600 {file}), or give the server a file of your own, and set a new rcon.password."},
      {"only its owner", rcon, 0600, false, ""},
      {"no RCON", "enable-rcon=false\nrcon.password=hunter2\n", 0644, false, ""},
      {"no password", "enable-rcon=true\nrcon.password=\n", 0644, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.theirs && ::geteuid() != 0) continue;  // giving a file to another user needs root
    varu::testing::TempDir dir;
    const fs::path file = dir.write("files/server.properties", c.text);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.theirs) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    // The group is taken from the file itself, because a new file's group may come from its folder
    // and needn't be the process's own.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const group* gr = ::getgrgid(st.st_gid);
    const std::string group_name = gr ? gr->gr_name : std::to_string(st.st_gid);
    std::string want = c.want;
    // The path appears more than once in a text, so this goes on until no placeholder is left; 6
    // is the length of "{file}". The group appears at most once, and 7 is the length of "{group}".
    for (std::size_t at; (at = want.find("{file}")) != std::string::npos;) want.replace(at, 6, file.string());
    if (const std::size_t at = want.find("{group}"); at != std::string::npos) want.replace(at, 7, group_name);
    // No warning becomes the empty string, which is how the table writes it.
    EXPECT_EQ(readable_rcon_password_warning(held(dir / "files")).value_or(""), want);
  }
  // A link at the name to a file inside the folder is read through: the
  // warning names the file the password lies in.
  varu::testing::TempDir dir;
  const fs::path inside = dir.write("files/config/server.properties", rcon);
  ASSERT_EQ(::chmod(inside.c_str(), 0644), 0);
  fs::create_symlink("config/server.properties", dir / "files/server.properties");
  EXPECT_EQ(readable_rcon_password_warning(held(dir / "files")).value_or(""),
            fmt::format("{0} holds the RCON password, and every user of this computer can read it (mode 0644, owned "
                        "by {1}): make it readable by you alone (chmod 600 {0}) and set a new rcon.password.",
                        inside.string(), my_name));
  // One leading out of the folder, to a file others can read, is never followed.
  const fs::path target = dir.write("elsewhere/server.properties", rcon);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  fs::create_directories(dir / "other");
  // The link holds an absolute path out of "other". Its target has the password and mode 0644, so
  // it would give a warning if it were read; none is expected.
  fs::create_symlink(target, dir / "other/server.properties");
  EXPECT_EQ(readable_rcon_password_warning(held(dir / "other")), std::nullopt);
}

TEST(StartGuards, TheEulaIsOneLineInAnyCase) {
  varu::testing::TempDir dir;
  EXPECT_FALSE(eula_accepted(held(dir.path()))) << "no file";
  struct Case {
    std::string text;
    bool accepted;
  };
  // A whole trimmed line has to match. Blanks at its ends and the carriage return go, but a remark
  // after the value, blanks around "=" or a stray byte 0xff make it a different line. One matching
  // line is enough, even after an "eula=false".
  const std::vector<Case> cases = {
      {"#By changing the setting below to TRUE you agree\neula=true\n", true},
      {"  EULA=TRUE  \r\n", true},
      {"Eula=True", true},
      {"eula=true # yes\n", false},
      {"eula=false\n", false},
      {"eula=false\neula=true\n", true},
      {"eula = true\n", false},
      {"eula=true\xff\n", false},
  };
  for (const auto& c : cases) {
    // Truncated each time, as the rows share one folder; a longer text before must not leave its
    // tail behind.
    std::ofstream(dir / "eula.txt", std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(eula_accepted(held(dir.path())), c.accepted) << c.text;
  }
  const auto e = eula_required_error();
  EXPECT_EQ(core::error_code(e), "eula_required");
  EXPECT_EQ(core::error_user_message(e),
            "Accept Minecraft's EULA (https://aka.ms/MinecraftEULA) in the launcher before starting this server.");
  EXPECT_FALSE(core::error_detail(e));
}

TEST(ServerJava, HeapsGameArgumentsAndTheArchive) {
  ServerConfig c;
  c.kind = ServerKind::Paper;
  // Writes the memory and the kind into the shared config and returns the first two arguments, so
  // it relies on the heap flags coming first.
  auto heaps = [&](std::uint32_t mb, ServerKind kind) {
    c.memory_mb = mb;
    c.kind = kind;
    const auto args = server_jvm_args(c, FoundJava{.major = 21}, std::nullopt);
    return args[0] + " " + args[1];
  };
  // 100 MB is raised to 256, and the starting heap follows it down to 256. At 2048 the starting
  // heap stops at 512; the proxy's is 128 with a maximum of 512.
  EXPECT_EQ(heaps(100, ServerKind::Paper), "-Xms256M -Xmx256M");
  EXPECT_EQ(heaps(2048, ServerKind::Paper), "-Xms512M -Xmx2048M");
  EXPECT_EQ(heaps(512, ServerKind::Velocity), "-Xms128M -Xmx512M");
  EXPECT_TRUE(server_game_args(ServerKind::Velocity).empty());
  EXPECT_EQ(server_game_args(ServerKind::Fabric), std::vector<std::string>{"--nogui"});

  // Set again because the last call of `heaps` left the config as a proxy.
  c.kind = ServerKind::Paper;
  c.memory_mb = 1024;
  c.launch.cds = true;
  c.launch.jvm_args = {"-Xmx3G"};
  const fs::path archive = cds_archive_path("/r/cds", FoundJava{.version = "17.0.9", .major = 17});
  EXPECT_EQ(archive, "/r/cds/java-17.0.9.jsa");
  // The version becomes part of a file name, so the blank, the slash and the backslash each turn
  // into an underscore; a slash kept would make it a path into another folder.
  EXPECT_EQ(cds_archive_path("/r/cds", FoundJava{.version = "25 ea/x\\y"}), "/r/cds/java-25_ea_x_y.jsa");
  // The record asks for the archive and a path is given, yet Java 17 gets no archive flag: the
  // Java version decides as well.
  const auto on17 = server_jvm_args(c, FoundJava{.major = 17}, archive);
  EXPECT_EQ(std::ranges::count_if(on17, [](const std::string& a) { return a.starts_with("-XX:SharedArchive"); }), 0);
  // When a JVM option is repeated the last one counts, so -Xmx3G overrides the -Xmx derived from
  // the memory setting only by standing at the end.
  EXPECT_EQ(on17.back(), "-Xmx3G") << "the record's own arguments come last";
  c.launch.c1_only = true;
  // The whole list is compared, order included, so a new or moved flag has to be changed here too.
  // Both -Xmx1024M and -Xmx3G stay in it, nothing being filtered out, and `c1_only` shows as
  // -XX:TieredStopAtLevel=1.
  EXPECT_EQ(server_jvm_args(c, FoundJava{.major = 25}, fs::path("/r/cds/java-25.jsa")),
            (std::vector<std::string>{"-Xms512M", "-Xmx1024M", "-XX:+UseSerialGC", "-XX:+UseCompactObjectHeaders",
                                      "-XX:TieredStopAtLevel=1", "-XX:+AutoCreateSharedArchive",
                                      "-XX:SharedArchiveFile=/r/cds/java-25.jsa", "-Xlog:cds=off",
                                      "-Xlog:cds+dynamic=off", "-Dterminal.jline=false", "-Dterminal.ansi=true",
                                      "-Dfile.encoding=UTF-8", "-Xmx3G"}));
}

}  // namespace
}  // namespace varu::dev
