/*
 * Compiles two small Java programs with the installed JDK and reads back the reports they write,
 * so a test can see which folder, arguments and environment a launch really gave its game.
 * fake_game_classes fills the placeholders in the two embedded sources, compiles them and packs
 * the jar; fake_game_jar goes through it, so either may be called first. A started program leaves
 * its report in its working folder, where the read and wait functions look for it. Separately, a
 * global object opens a pipe before main and puts its read end's number in the environment;
 * FakeGame inherits both and halts at the pipe's end of file.
 */
#include "tests/support/fake_game.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/fake_java.h"
#include "tests/support/run_scratch.h"

namespace fs = std::filesystem;

namespace varu::testing {
namespace {

// The fake games' lifeline: a pipe whose write end this process alone
// holds (close-on-exec) and whose read end every child it starts inherits,
// at the number kFakeGameLifelineVariable names, set before `main` while
// the process has one thread. A child forked without an exec takes a pipe
// of its own at the same two numbers, so the games it starts end with it
// and not with its parent.
class GameLifeline {
 public:
  // Runs during static initialization. The variable is set last, once both descriptors exist, so a
  // game never sees a number without a pipe behind it.
  GameLifeline() {
    int p[2];
    // On failure the variable stays unset, and watchLifeline in the Java source then returns at
    // once: games still run, but without a lifeline.
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    // High numbers, above what a JVM opens before its main class runs.
    read_ = ::fcntl(p[0], F_DUPFD, 200);
    // F_DUPFD takes the lowest free number from 200 up, so with none of those in use the read end
    // gets 200 and the write end 201. The plain form clears close-on-exec on the read copy, which
    // lets it survive exec; the write end must keep the flag, since a game holding a copy of it
    // would never read end of file.
    write_ = ::fcntl(p[1], F_DUPFD_CLOEXEC, 200);
    ::close(p[0]);
    ::close(p[1]);
    if (read_ < 0 || write_ < 0) return;
    ::setenv(kFakeGameLifelineVariable, std::to_string(read_).c_str(), 1);
    ::pthread_atfork(nullptr, nullptr, [] { instance().renew(); });
  }
  // The fork handler is a plain function pointer and its lambda can capture nothing, so it reaches
  // the object through this accessor.
  static GameLifeline& instance();

 private:
  // In the forked child: calls that are safe between fork and exec only.
  void renew() noexcept {
    if (read_ < 0) return;
    // The child replaces both ends in place. read_ keeps its number, so the variable already in
    // the environment stays right without a setenv here, and overwriting write_ drops the child's
    // copy of the parent's write end, which would otherwise hold the parent's pipe open after the
    // parent is gone.
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      ::close(write_);  // no lifeline rather than the parent's
      return;
    }
    ::dup2(p[0], read_);  // the copy isn't close-on-exec
    ::dup3(p[1], write_, O_CLOEXEC);
    ::close(p[0]);
    ::close(p[1]);
  }
  // Both are -1 until the constructor duplicates the pipe's ends; renew keeps the numbers and
  // changes just what they refer to.
  int read_ = -1;
  int write_ = -1;
};

// Being a namespace-scope object, it is built before main, and the environment is changed before
// tests can start threads that read it.
GameLifeline g_lifeline;
GameLifeline& GameLifeline::instance() { return g_lifeline; }

// The report is written under a temporary name and moved into place atomically, so a polling
// reader finds either no report or a whole one. Line feeds in arguments and values become a
// backslash and an n, which keeps one entry per line for the parsers below. The lifeline thread is
// a daemon and uses halt, which skips shutdown hooks, so the game ends even while main sleeps. The
// raw string's java delimiter lets the code contain a parenthesis followed by a quote.
const char* kSource = R"java(
import java.io.*;
import java.nio.file.*;
import java.util.*;

public class FakeGame {
  // Halts once the lifeline the test's process handed down reads its end:
  // that process is gone. Without one (or with another file at its number)
  // the game runs as it is told.
  static void watchLifeline() {
    String fd = System.getenv("@LIFELINE@");
    if (fd == null) return;
    File link = new File("/proc/self/fd/" + fd);
    try {
      if (!Files.readSymbolicLink(link.toPath()).toString().startsWith("pipe:")) return;
    } catch (IOException | RuntimeException e) {
      return;
    }
    Thread t = new Thread(() -> {
      try (InputStream in = new FileInputStream(link)) {
        while (in.read() >= 0) {
        }
      } catch (IOException e) {
      }
      Runtime.getRuntime().halt(1);
    });
    t.setDaemon(true);
    t.start();
  }

  public static void main(String[] args) throws Exception {
    watchLifeline();
    String mode = System.getenv().getOrDefault("FAKE_GAME_MODE", "exit");
    // Before the report, so a test that signals once it sees the report
    // finds the handler in place.
    if (mode.equals("ignore-term")) sun.misc.Signal.handle(new sun.misc.Signal("TERM"), s -> {});
    StringBuilder sb = new StringBuilder();
    sb.append("cwd=").append(System.getProperty("user.dir")).append('\n');
    for (String a : args) sb.append("arg=").append(a.replace("\n", "\\n")).append('\n');
    for (Map.Entry<String, String> e : new TreeMap<>(System.getenv()).entrySet())
      sb.append("env=").append(e.getKey()).append('=').append(e.getValue().replace("\n", "\\n")).append('\n');
    Path tmp = Paths.get(".fake-game-report.tmp");
    Files.writeString(tmp, sb.toString());
    Files.move(tmp, Paths.get("fake-game-report.txt"), StandardCopyOption.ATOMIC_MOVE,
               StandardCopyOption.REPLACE_EXISTING);
    System.out.println("[main/INFO]: Fake game starting");
    System.out.println("[Render thread/INFO]: Setting user: fake");
    System.err.println("[main/WARN]: a line on the error stream");
    String say = System.getenv("FAKE_GAME_SAY");
    if (say != null) System.out.println(say.replace("\\n", "\n"));
    System.out.flush();
    String later = System.getenv("FAKE_GAME_LATER");
    if (later != null) {
      Thread.sleep(Long.parseLong(System.getenv().getOrDefault("FAKE_GAME_LATER_MS", "1000")));
      System.out.println(later.replace("\\n", "\n"));
      System.out.flush();
    }
    if (System.getenv("FAKE_GAME_ECHO_ARGS") != null) {
      System.out.println("args: " + String.join(" ", args));
      System.out.println("[main/INFO]: (Session ID is token:" + args[args.length > 3 ? 3 : 0] + ":uuid)");
    }
    if (System.getenv("FAKE_GAME_CRASH_REPORT") != null) {
      Path dir = Paths.get("crash-reports");
      Files.createDirectories(dir);
      Path report = dir.resolve("crash-2026-12-26_23.00.00-client.txt");
      String text = System.getenv().getOrDefault("FAKE_GAME_REPORT_TEXT",
                                                 "---- Minecraft Crash Report ----\\nDescription: Unexpected error\\n");
      Files.writeString(report, text.replace("\\n", "\n"));
      System.out.println("#@!@# Game crashed! Crash report saved to: #@!@# " + report.toAbsolutePath());
    }
    String fatal = System.getenv("FAKE_GAME_FATAL_LOG");
    if (fatal != null) {
      String token = "";
      for (int i = 0; i + 1 < args.length; i++)
        if (args[i].equals("--accessToken")) token = args[i + 1];
      Files.writeString(Paths.get("hs_err_pid" + ProcessHandle.current().pid() + ".log"),
                        fatal.replace("\\n", "\n").replace("@TOKEN@", token));
    }
    System.out.flush();
    if (mode.equals("kill")) {
      new ProcessBuilder("kill", "-KILL", Long.toString(ProcessHandle.current().pid())).start().waitFor();
      Thread.sleep(Long.MAX_VALUE);
    }
    if (mode.equals("wait") || mode.equals("ignore-term")) {
      System.out.println("waiting");
      System.out.flush();
      Thread.sleep(Long.MAX_VALUE);
    }
    if (mode.equals("lines")) {
      int n = Integer.parseInt(System.getenv().getOrDefault("FAKE_GAME_LINES", "10"));
      for (int i = 1; i <= n; i++) System.out.println("line " + i);
    }
    System.out.flush();
    System.exit(Integer.parseInt(System.getenv().getOrDefault("FAKE_GAME_EXIT", "0")));
  }
}
)java";

// Writes its report the same atomic way, adding JVM arguments and system properties. The node
// child gets one argument, a JSON object with the pid, player name, server, version and the
// properties whose names start with "steward."; quote escapes quotes, backslashes and control
// characters for it. inheritIO sends the child's output to the game's own console, and waitFor
// hands its exit code on. The TERM handler is installed before the child starts, so a stop can't
// end the game ahead of it.
const char* kClientSource = R"java(
import java.io.File;
import java.lang.management.ManagementFactory;
import java.nio.file.*;
import java.util.*;

// The stand-in game of test clients: reports how it was started, then runs
// the stand-in Steward client mod when its mods folder holds a Steward
// client jar, else waits like a game without Steward.
public class FakeClient {
  static final String STEWARD = "@STEWARD@";

  static String arg(String[] args, String name, String fallback) {
    for (int i = 0; i + 1 < args.length; i++)
      if (args[i].equals(name)) return args[i + 1];
    return fallback;
  }

  static String quote(String s) {
    StringBuilder b = new StringBuilder("\"");
    for (char c : s.toCharArray()) {
      if (c == '"' || c == '\\') b.append('\\').append(c);
      else if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
      else b.append(c);
    }
    return b.append('"').toString();
  }

  static boolean hasStewardJar() {
    File[] files = new File("mods").listFiles();
    if (files == null) return false;
    for (File f : files) {
      String n = f.getName();
      if (n.length() > 7 && n.startsWith("steward-") && !n.startsWith("steward-server") && n.endsWith(".jar")
          && !n.contains("-sources") && !n.contains("-javadoc") && !n.contains("-dev"))
        return true;
    }
    return false;
  }

  public static void main(String[] args) throws Exception {
    StringBuilder sb = new StringBuilder();
    sb.append("cwd=").append(System.getProperty("user.dir")).append('\n');
    for (String a : args) sb.append("arg=").append(a.replace("\n", "\\n")).append('\n');
    for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments())
      sb.append("jvm=").append(a.replace("\n", "\\n")).append('\n');
    Properties props = System.getProperties();
    for (String k : new TreeSet<>(props.stringPropertyNames()))
      sb.append("prop=").append(k).append('=').append(props.getProperty(k).replace("\n", "\\n")).append('\n');
    for (Map.Entry<String, String> e : new TreeMap<>(System.getenv()).entrySet())
      sb.append("env=").append(e.getKey()).append('=').append(e.getValue().replace("\n", "\\n")).append('\n');
    Path tmp = Paths.get(".fake-client-report.tmp");
    Files.writeString(tmp, sb.toString());
    Files.move(tmp, Paths.get("fake-client-report.txt"), StandardCopyOption.ATOMIC_MOVE,
               StandardCopyOption.REPLACE_EXISTING);
    System.out.println("[main/INFO]: Fake client starting");
    System.out.flush();
    if (!hasStewardJar()) {
      System.out.println("[main/INFO]: no Steward: waiting");
      System.out.flush();
      Thread.sleep(Long.MAX_VALUE);
    }
    // A stop signals the whole process group: the mod decides whether the
    // game ends, and the game ends with it.
    sun.misc.Signal.handle(new sun.misc.Signal("TERM"), s -> {});
    StringBuilder steward = new StringBuilder("{");
    steward.append("\"pid\":").append(ProcessHandle.current().pid());
    steward.append(",\"name\":").append(quote(arg(args, "--username", "Player")));
    steward.append(",\"server\":").append(quote(arg(args, "--quickPlayMultiplayer", "")));
    steward.append(",\"version\":").append(quote(arg(args, "--version", "1.20.4")));
    steward.append(",\"props\":{");
    boolean first = true;
    for (String k : new TreeSet<>(props.stringPropertyNames())) {
      if (!k.startsWith("steward.")) continue;
      if (!first) steward.append(',');
      first = false;
      steward.append(quote(k)).append(':').append(quote(props.getProperty(k)));
    }
    steward.append("}}");
    Process mod = new ProcessBuilder("node", STEWARD, steward.toString()).inheritIO().start();
    System.exit(mod.waitFor());
  }
}
)java";

}  // namespace

std::optional<fs::path> fake_game_java() { return system_jdk_java(); }

// Looks for the minecraft-protocol package in both peers' node_modules folders; with just one of
// the two installed the answer is false.
bool stand_in_peers_installed() {
  const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
  const fs::path peers = fs::path(source != nullptr ? source : ".") / "tests" / "peers";
  return fs::exists(peers / "steward" / "node_modules" / "minecraft-protocol") &&
         fs::exists(peers / "minecraft" / "node_modules" / "minecraft-protocol");
}

// The static result is filled by the first call and kept for the process, a failure included:
// after a missing JDK or a failed compile, later calls return nothing without trying again.
// Threads that call at the same time wait in call_once until the first has finished, so they can't
// read a half-set value.
std::optional<fs::path> fake_game_classes() {
  static std::once_flag once;
  static std::optional<fs::path> classes;
  std::call_once(once, [] {
    auto java = system_jdk_java();
    if (!java) return;
    // javac and jar are taken from the folder that holds the java found, so the tools match the
    // runtime.
    const fs::path bin = java->parent_path();
    const char* source_dir = std::getenv("VARU_TEST_SOURCE_DIR");
    // Made absolute because the path is compiled into FakeClient, which runs with a game folder as
    // its working folder and would resolve a relative path there.
    const fs::path steward =
        fs::absolute(fs::path(source_dir != nullptr ? source_dir : ".") / "tests/peers/steward/client.mjs");
    std::string client = kClientSource;
    // The 9 and the 10 below are the lengths of the placeholders with both @ signs. find must
    // succeed, since replace throws on npos; renaming a placeholder means changing the Java text,
    // the search and the length together.
    client.replace(client.find("@STEWARD@"), 9, steward.string());
    std::string game = kSource;
    game.replace(game.find("@LIFELINE@"), 10, kFakeGameLifelineVariable);
    // The classes and their jar, built once per run in the folder the run
    // removes at its end.
    const auto built =
        built_once_per_run("fake-game-" + text_hash(game + client), [&](const fs::path& dir) {
          const fs::path src = dir / "src";
          const fs::path out = dir / "classes";
          std::error_code ec;
          fs::create_directories(src, ec);
          fs::create_directories(out, ec);
          // Each stream is a temporary that closes at the end of its statement, so the sources are
          // flushed to disk before javac reads them.
          std::ofstream(src / "FakeGame.java", std::ios::binary) << game;
          std::ofstream(src / "FakeClient.java", std::ios::binary) << client;
          std::string cmd = "'" + (bin / "javac").string() + "' -nowarn -XDignore.symbol.file -d '" + out.string() +
                            "' '" + (src / "FakeGame.java").string() + "' '" + (src / "FakeClient.java").string() +
                            "' >/dev/null 2>&1";
          // Success needs exit status 0 and both class files. The error_code overload makes a
          // failed lookup count as absent instead of throwing.
          if (std::system(cmd.c_str()) != 0 || !fs::exists(out / "FakeGame.class", ec) ||
              !fs::exists(out / "FakeClient.class", ec))
            return false;
          // With -C and the dot, entries are stored relative to the classes folder. FakeGame.class
          // lands at the jar's root, where a class without a package must be.
          cmd = "'" + (bin / "jar").string() + "' cf '" + (dir / "fake-game.jar").string() + "' -C '" + out.string() +
                "' . >/dev/null 2>&1";
          return std::system(cmd.c_str()) == 0 && fs::exists(dir / "fake-game.jar", ec);
        });
    if (built) classes = *built / "classes";
  });
  return classes;
}

// The build puts the jar beside the classes folder: for /run/x/classes this returns
// /run/x/fake-game.jar.
std::optional<fs::path> fake_game_jar() {
  const auto classes = fake_game_classes();
  if (!classes) return std::nullopt;
  return classes->parent_path() / "fake-game.jar";
}

// Sorts lines by prefix and skips those with an unknown one. Arguments keep their order and may be
// empty; escaped line feeds are left as written, not turned back.
std::optional<FakeGameReport> read_fake_game_report(const fs::path& game_dir) {
  std::ifstream in(game_dir / "fake-game-report.txt");
  if (!in) return std::nullopt;
  FakeGameReport report;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("cwd=")) {
      report.cwd = line.substr(4);
    } else if (line.starts_with("arg=")) {
      report.args.push_back(line.substr(4));
    } else if (line.starts_with("env=")) {
      std::string rest = line.substr(4);
      // Splits at the first equals sign, as a value may contain more: "env=OPTS=a=b" gives the
      // name OPTS and the value "a=b".
      auto eq = rest.find('=');
      if (eq != std::string::npos) report.env[rest.substr(0, eq)] = rest.substr(eq + 1);
    }
  }
  return report;
}

// Follows read_fake_game_report, with two more prefixes for JVM arguments and system properties. A
// JVM argument such as "-Dk=v" stays whole, while the property it sets also appears split in
// props.
std::optional<FakeClientReport> read_fake_client_report(const fs::path& game_dir) {
  std::ifstream in(game_dir / "fake-client-report.txt");
  if (!in) return std::nullopt;
  FakeClientReport report;
  auto pair = [](const std::string& rest, std::map<std::string, std::string>& into) {
    auto eq = rest.find('=');
    if (eq != std::string::npos) into[rest.substr(0, eq)] = rest.substr(eq + 1);
  };
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("cwd=")) {
      report.cwd = line.substr(4);
    } else if (line.starts_with("arg=")) {
      report.args.push_back(line.substr(4));
    } else if (line.starts_with("jvm=")) {
      report.jvm_args.push_back(line.substr(4));
    } else if (line.starts_with("prop=")) {
      // "prop=" has five characters where the other prefixes have four, hence the different
      // offset.
      pair(line.substr(5), report.props);
    } else if (line.starts_with("env=")) {
      pair(line.substr(4), report.env);
    }
  }
  return report;
}

// Polls every 20 ms against the steady clock, so a change of the system time can't stretch or cut
// the wait. Zero or negative seconds return nothing without a look at the folder. A report left
// there by an earlier launch is returned at once, so use a fresh folder for each launch.
std::optional<FakeGameReport> wait_fake_game_report(const fs::path& game_dir, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto r = read_fake_game_report(game_dir)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The id is pasted in unescaped, so it must need no JSON escaping. The ${...} names stay literal
// for the launcher to fill in. The new style puts each quick play option behind a feature rule and
// asks for Java 17; the old style has one argument string, no rules and no Java version.
std::string fake_game_version_json(const std::string& id, bool new_style) {
  if (new_style) {
    return R"({"id":")" + id + R"(","type":"release","mainClass":"FakeGame",
      "javaVersion":{"component":"java-runtime-gamma","majorVersion":17},
      "arguments":{
        "jvm":["-Djava.library.path=${natives_directory}","-cp","${classpath}"],
        "game":["--username","${auth_player_name}","--accessToken","${auth_access_token}","--gameDir","${game_directory}",
          {"rules":[{"action":"allow","features":{"has_quick_plays_support":true}}],"value":["--quickPlayPath","${quickPlayPath}"]},
          {"rules":[{"action":"allow","features":{"is_quick_play_multiplayer":true}}],"value":["--quickPlayMultiplayer","${quickPlayMultiplayer}"]},
          {"rules":[{"action":"allow","features":{"is_quick_play_singleplayer":true}}],"value":["--quickPlaySingleplayer","${quickPlaySingleplayer}"]}
        ]}})";
  }
  return R"({"id":")" + id + R"(","mainClass":"FakeGame","assets":"legacy",
    "minecraftArguments":"--username ${auth_player_name} --session ${auth_session} --gameDir ${game_directory}"})";
}

}  // namespace varu::testing
