/*
 * Supplies what dev server tests run against: a small Java program that acts like a Minecraft
 * server, its properties file, and loopback ports that parallel test processes don't share. The
 * program is compiled from the source embedded here and packed into a jar, with the outcome
 * remembered for the process. A port is reserved by an flock on a file named after it in a
 * per-user folder, then probed with a bind, and the lock is kept until the process exits. At exit
 * the process removes its own files, clears those that killed processes left, and tries to remove
 * the folder.
 */
#include "tests/support/fake_dev_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "core/error.h"
#include "core/util/fs.h"
#include "tests/support/fake_java.h"
#include "tests/support/port_block.h"
#include "tests/support/run_scratch.h"

namespace fs = std::filesystem;

namespace varu::testing {
namespace {

const char* kSource = R"java(
import java.io.*;
import java.net.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.time.LocalTime;
import java.util.*;

public class FakeServer {
  static final Object OUT = new Object();
  static volatile boolean ignoreStop = false;
  static PrintStream log;
  static boolean colour = System.getenv("FAKE_SERVER_COLOR") != null;

  static String stamp() {
    LocalTime t = LocalTime.now();
    return String.format("%02d:%02d:%02d", t.getHour(), t.getMinute(), t.getSecond());
  }

  static void say(String level, String text) {
    String line = "[" + stamp() + " " + level + "]: " + text;
    synchronized (OUT) {
      String shown = line;
      if (colour && level.equals("WARN")) shown = "\u001b[33;1m" + line + "\u001b[0m";
      else if (colour && level.equals("ERROR")) shown = "\u001b[31;1m" + line + "\u001b[0m";
      else if (colour) shown = "\u001b[0m" + line;
      System.out.println(shown);
      System.out.flush();
      if (log != null) { log.println(line); log.flush(); }
    }
  }

  static void raw(String text) {
    synchronized (OUT) {
      System.out.println(text);
      System.out.flush();
      if (log != null) { log.println(text); log.flush(); }
    }
  }

  static Properties props = new Properties();

  public static void main(String[] args) throws Exception {
    long begin = System.nanoTime();
    Files.createDirectories(Paths.get("logs"));
    Files.createDirectories(Paths.get("world"));
    if (!Files.exists(Paths.get("world/level.dat"))) Files.write(Paths.get("world/level.dat"), "level".getBytes("UTF-8"));
    Files.write(Paths.get("world/session.lock"), "lock".getBytes("UTF-8"));
    log = new PrintStream(new FileOutputStream("logs/latest.log"), true, "UTF-8");
    try (Reader r = Files.newBufferedReader(Paths.get("server.properties"))) { props.load(r); } catch (IOException e) {}
    say("INFO", "Starting minecraft server version 1.21.4");
    say("INFO", "Loading properties");
    String exit = System.getenv("FAKE_SERVER_EXIT");
    if (exit != null) {
      String[] p = exit.split(":");
      int code = Integer.parseInt(p[0]);
      long ms = Long.parseLong(p[1]);
      Thread t = new Thread(() -> {
        try { Thread.sleep(ms); } catch (InterruptedException e) {}
        say("ERROR", "Exiting with code " + code);
        Runtime.getRuntime().halt(code);
      });
      t.setDaemon(true);
      t.start();
    }
    boolean velocity = Files.exists(Paths.get("velocity.toml")) && !Files.exists(Paths.get("server.properties"));
    String velocityToml = velocity ? Files.readString(Paths.get("velocity.toml")) : "";
    int port = Integer.parseInt(props.getProperty("server-port", "25565"));
    java.util.regex.Matcher bind = java.util.regex.Pattern.compile("(?m)^\\s*bind\\s*=\\s*\"[^\"]*:(\\d+)\"").matcher(velocityToml);
    if (velocity && bind.find()) port = Integer.parseInt(bind.group(1));
    boolean gameMode = "true".equals(props.getProperty("fake-game-port")) || System.getenv("FAKE_SERVER_GAME") != null
        || java.util.regex.Pattern.compile("(?m)^\\s*fake-game-port\\s*=\\s*true").matcher(velocityToml).find();
    if (gameMode) {
      startGamePort(velocity ? "proxy" : "game", port);
    } else {
      ServerSocket game = new ServerSocket();
      try {
        game.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), port));
      } catch (IOException e) {
        say("WARN", "**** FAILED TO BIND TO PORT!");
        say("WARN", "The exception was: " + e);
        Runtime.getRuntime().halt(1);
      }
      Thread accept = new Thread(() -> {
        while (true) {
          try { game.accept().close(); } catch (IOException e) { return; }
        }
      });
      accept.setDaemon(true);
      accept.start();
    }
    if ("true".equals(props.getProperty("enable-rcon"))) startRcon();
    Thread input = new Thread(FakeServer::readConsole);
    input.setDaemon(true);
    input.start();
    String plugins = System.getenv().getOrDefault("FAKE_SERVER_PLUGINS", "Demo");
    long enableMs = Long.parseLong(System.getenv().getOrDefault("FAKE_SERVER_ENABLE_MS", "0"));
    List<String> names = new ArrayList<>();
    if ("folder".equals(props.getProperty("fake-plugins"))) names.addAll(folderPlugins());
    else for (String name : plugins.split(",")) if (!name.isEmpty()) names.add(name);
    List<String> failing = Arrays.asList(props.getProperty("fake-plugin-errors", "").split(","));
    for (String name : names) {
      say("INFO", "[" + name + "] Enabling " + name + " v1.0");
      if (failing.contains(name)) say("ERROR", "Error occurred while enabling " + name + " v1.0 (Is it up to date?)");
      if (enableMs > 0) Thread.sleep(enableMs);
    }
    if ("true".equals(props.getProperty("fake-offline-banner"))) {
      say("WARN", "**** SERVER IS RUNNING IN OFFLINE/INSECURE MODE!");
      say("WARN", "The server will make no attempt to authenticate usernames. Beware.");
      say("WARN", "While this makes the game possible to play without internet access, it also opens up the ability for hackers to connect with any username they choose.");
      say("WARN", "To change this, set \"online-mode\" to \"true\" in the server.properties file.");
    }
    long readyMs = Long.parseLong(System.getenv().getOrDefault("FAKE_SERVER_READY_MS", "0"));
    if (readyMs > 0) Thread.sleep(readyMs);
    String readyAfter = props.getProperty("fake-ready-after");
    if (readyAfter != null) awaitFile(Paths.get(readyAfter).toAbsolutePath());
    double secs = (System.nanoTime() - begin) / 1e9;
    say("INFO", String.format(Locale.ROOT, "Done (%.3fs)! For help, type \"help\"", secs));
    Thread.sleep(Long.MAX_VALUE);
  }

  // Returns once `file` exists: woken by its folder's creation events,
  // watched before the first look so that none is missed.
  static void awaitFile(Path file) throws Exception {
    try (WatchService watch = FileSystems.getDefault().newWatchService()) {
      file.getParent().register(watch, StandardWatchEventKinds.ENTRY_CREATE);
      while (!Files.exists(file)) watch.take().reset();
    }
  }

  static final String SERVERS_JS = "@SERVERS_JS@";

  // The game port served by an independent protocol implementation (its
  // stdin is our pipe, so it ends with us); its lines are the server's.
  static void startGamePort(String mode, int port) throws Exception {
    String version = props.getProperty("fake-game-version", System.getenv().getOrDefault("FAKE_SERVER_GAME_VERSION", "1.20.4"));
    Process node = new ProcessBuilder("node", SERVERS_JS, mode, Integer.toString(port), version)
        .redirectError(ProcessBuilder.Redirect.INHERIT).start();
    BufferedReader out = new BufferedReader(new InputStreamReader(node.getInputStream(), StandardCharsets.UTF_8));
    String first = out.readLine();
    if (first == null || !first.startsWith("listening ")) {
      say("WARN", "**** FAILED TO BIND TO PORT!");
      Runtime.getRuntime().halt(1);
    }
    Thread t = new Thread(() -> {
      try {
        String line;
        while ((line = out.readLine()) != null) say("INFO", line);
      } catch (IOException e) {
      }
    });
    t.setDaemon(true);
    t.start();
  }

  static List<String> whitelist() {
    List<String> names = new ArrayList<>();
    try {
      java.util.regex.Matcher m = java.util.regex.Pattern.compile("\"name\"\\s*:\\s*\"([^\"]*)\"")
          .matcher(Files.readString(Paths.get("whitelist.json")));
      while (m.find()) names.add(m.group(1));
    } catch (IOException e) {
    }
    return names;
  }

  static void writeWhitelist(List<String> names) throws IOException {
    StringBuilder b = new StringBuilder("[");
    for (int i = 0; i < names.size(); i++) {
      String n = names.get(i);
      UUID id = UUID.nameUUIDFromBytes(("OfflinePlayer:" + n).getBytes(StandardCharsets.UTF_8));
      b.append(i == 0 ? "\n" : ",\n").append("  {\"uuid\": \"").append(id).append("\", \"name\": \"").append(n).append("\"}");
    }
    Files.writeString(Paths.get("whitelist.json"), b.append("\n]\n").toString());
  }

  static void whitelistCommand(String rest, List<String> out) throws IOException {
    String[] p = rest.trim().split("\\s+");
    List<String> names = whitelist();
    if (p[0].equals("add") && p.length > 1) {
      for (String n : names) if (n.equalsIgnoreCase(p[1])) { out.add("Player is already whitelisted"); return; }
      names.add(p[1]);
      writeWhitelist(names);
      out.add("Added " + p[1] + " to the whitelist");
    } else if (p[0].equals("remove") && p.length > 1) {
      names.removeIf(n -> n.equalsIgnoreCase(p[1]));
      writeWhitelist(names);
      out.add("Removed " + p[1] + " from the whitelist");
    } else if (p[0].equals("on") || p[0].equals("off")) {
      Files.writeString(Paths.get("server.properties"), "white-list=" + p[0].equals("on") + "\n", StandardOpenOption.CREATE, StandardOpenOption.APPEND);
      out.add(p[0].equals("on") ? "Whitelist is now turned on" : "Whitelist is now turned off");
    } else if (p[0].equals("list")) {
      out.add(names.isEmpty() ? "There are no whitelisted players" : "There are " + names.size() + " whitelisted player(s): " + String.join(", ", names));
    } else {
      out.add("Unknown or incomplete command, see below for error");
    }
  }

  // The name of each jar descriptor in plugins/, in file-name order.
  static List<String> folderPlugins() {
    List<String> out = new ArrayList<>();
    File[] jars = new File("plugins").listFiles((d, n) -> n.endsWith(".jar") && !n.startsWith("."));
    if (jars == null) return out;
    Arrays.sort(jars);
    for (File jar : jars) {
      try (java.util.zip.ZipFile zip = new java.util.zip.ZipFile(jar)) {
        for (String descriptor : new String[] {"paper-plugin.yml", "plugin.yml"}) {
          java.util.zip.ZipEntry entry = zip.getEntry(descriptor);
          if (entry == null) continue;
          BufferedReader r = new BufferedReader(new InputStreamReader(zip.getInputStream(entry), StandardCharsets.UTF_8));
          String line, name = null;
          while ((line = r.readLine()) != null) if (line.startsWith("name:")) { name = line.substring(5).trim(); break; }
          if (name != null) { out.add(name); break; }
        }
      } catch (IOException e) {
      }
    }
    return out;
  }

  static void readConsole() {
    try {
      BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
      String line;
      while ((line = in.readLine()) != null) {
        if (line.trim().equals("stall")) {
          say("INFO", "No longer reading the console");
          Thread.sleep(Long.MAX_VALUE);
        }
        List<String> out = new ArrayList<>();
        boolean stop = run(line.trim(), out);
        for (String o : out) say("INFO", o);
        if (stop) {
          say("INFO", "Saving worlds");
          say("INFO", "Closing Server");
          Runtime.getRuntime().halt(0);
        }
      }
    } catch (IOException | InterruptedException e) {
    }
  }

  // Runs one command; the reply lines go to `out`. True when the server should stop.
  static boolean run(String cmd, List<String> out) {
    if (cmd.isEmpty()) return false;
    if (cmd.equals("stop")) {
      if (ignoreStop) { out.add("Ignoring stop"); return false; }
      out.add("Stopping the server");
      return true;
    }
    if (cmd.equals("ignore-stop")) {
      ignoreStop = true;
      sun.misc.Signal.handle(new sun.misc.Signal("TERM"), s -> say("WARN", "Ignoring SIGTERM"));
      out.add("Stop requests will be ignored");
      return false;
    }
    if (cmd.equals("list") || cmd.equals("minecraft:list")) {
      out.add("There are 2 of a max of 20 players online: Alex, Steve");
      return false;
    }
    if (cmd.equals("spigot:tps") || cmd.equals("tps")) {
      out.add("\u00a76TPS from last 1m, 5m, 15m: \u00a7a*19.5, \u00a7a20.0, \u00a7a20.0");
      return false;
    }
    if (cmd.equals("paper:mspt") || cmd.equals("mspt")) {
      out.add("\u00a76Server tick times \u00a7e(\u00a77avg\u00a7e/\u00a77min\u00a7e/\u00a77max\u00a7e)\u00a76 from last 5s\u00a77,\u00a76 10s\u00a77,\u00a76 1m\u00a7e:");
      out.add("\u00a76\u25F4 \u00a7a3.2\u00a77/\u00a7a1.1\u00a77/\u00a7a9.8\u00a7e, \u00a7a3.0\u00a77/\u00a7a1.0\u00a77/\u00a7a9.9\u00a7e, \u00a7a2.9\u00a77/\u00a7a0.9\u00a77/\u00a7a12.0");
      return false;
    }
    if (cmd.equals("tick query")) {
      out.add("The game is running normally");
      out.add("Target tick rate: 20.0 per second.");
      out.add("Average time per tick: 0.5ms (Target: 50.0ms)");
      return false;
    }
    if (cmd.equals("save-off")) { out.add("Automatic saving is now disabled"); return false; }
    if (cmd.equals("save-on")) { out.add("Automatic saving is now enabled"); return false; }
    if (cmd.equals("save-all flush")) {
      out.add("Saving the game (this may take a moment!)");
      if (System.getenv("FAKE_SERVER_SAVE_SILENT") == null) out.add("Saved the game");
      return false;
    }
    if (cmd.equals("throw")) {
      say("ERROR", "Could not pass event PlayerJoinEvent to Demo v1.0");
      raw("java.lang.IllegalStateException: boom");
      raw("\tat com.example.demo.JoinListener.onJoin(JoinListener.java:12)");
      raw("\tat org.bukkit.plugin.SimplePluginManager.callEvent(SimplePluginManager.java:600)");
      raw("\tat java.base/java.lang.Thread.run(Thread.java:833)");
      return false;
    }
    if (cmd.startsWith("crash ")) {
      int code = Integer.parseInt(cmd.substring(6).trim());
      say("ERROR", "Crashing with code " + code);
      Runtime.getRuntime().halt(code);
    }
    if (cmd.startsWith("lines ")) {
      int n = Integer.parseInt(cmd.substring(6).trim());
      for (int i = 1; i <= n; i++) out.add("line " + i);
      return false;
    }
    if (cmd.startsWith("say ")) { out.add("[Server] " + cmd.substring(4)); return false; }
    if (cmd.startsWith("plugman reload ") && "true".equals(props.getProperty("fake-plugman"))) {
      String name = cmd.substring(15).trim();
      if (Arrays.asList(props.getProperty("fake-plugin-errors", "").split(",")).contains(name))
        say("ERROR", "Error occurred while enabling " + name + " v1.0 (Is it up to date?)");
      out.add(name + " has been reloaded.");
      return false;
    }
    if (cmd.startsWith("whitelist ")) {
      try { whitelistCommand(cmd.substring(10), out); } catch (IOException e) { out.add("Couldn't save the whitelist: " + e); }
      return false;
    }
    if (cmd.startsWith("big ")) {
      int n = Integer.parseInt(cmd.substring(4).trim());
      StringBuilder sb = new StringBuilder();
      for (int i = 0; i < n; i++) sb.append((char) ('a' + i % 26));
      out.add(sb.toString());
      return false;
    }
    if (cmd.contains(":")) {
      out.add("Unknown or incomplete command, see below for error");
      out.add(cmd + "<--[HERE]");
      return false;
    }
    out.add("Unknown command. Type \"/help\" for help.");
    return false;
  }

  static void startRcon() throws IOException {
    int port = Integer.parseInt(props.getProperty("rcon.port", "25575"));
    String password = props.getProperty("rcon.password", "");
    ServerSocket s = new ServerSocket();
    s.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), port));
    say("INFO", "RCON running on 127.0.0.1:" + port);
    Thread t = new Thread(() -> {
      while (true) {
        try {
          Socket c = s.accept();
          Thread h = new Thread(() -> serveRcon(c, password));
          h.setDaemon(true);
          h.start();
        } catch (IOException e) { return; }
      }
    });
    t.setDaemon(true);
    t.start();
  }

  static int readIntLE(DataInputStream in) throws IOException {
    int b0 = in.readUnsignedByte(), b1 = in.readUnsignedByte(), b2 = in.readUnsignedByte(), b3 = in.readUnsignedByte();
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
  }

  static void writePacket(OutputStream out, int id, int type, byte[] body) throws IOException {
    int len = body.length + 10;
    byte[] buf = new byte[len + 4];
    int[] ints = {len, id, type};
    for (int k = 0; k < 3; k++)
      for (int j = 0; j < 4; j++) buf[k * 4 + j] = (byte) (ints[k] >> (8 * j));
    System.arraycopy(body, 0, buf, 12, body.length);
    out.write(buf);
  }

  static void serveRcon(Socket c, String password) {
    try (c) {
      DataInputStream in = new DataInputStream(new BufferedInputStream(c.getInputStream()));
      OutputStream out = new BufferedOutputStream(c.getOutputStream());
      boolean authed = false;
      while (true) {
        int len = readIntLE(in);
        if (len < 10 || len > 4110) return;
        int id = readIntLE(in);
        int type = readIntLE(in);
        byte[] body = new byte[len - 10];
        in.readFully(body);
        in.readFully(new byte[2]);
        String text = new String(body, StandardCharsets.UTF_8);
        if (type == 3) {
          // As a Minecraft server answers a login: one packet, id -1 when refused.
          authed = text.equals(password);
          writePacket(out, authed ? id : -1, 2, new byte[0]);
          out.flush();
          continue;
        }
        if (!authed) return;
        if (type == 0) {
          // A packet of another type (a client's end marker): a Minecraft
          // server answers it as an unknown request.
          writePacket(out, id, 0, "Unknown request 0".getBytes(StandardCharsets.UTF_8));
          out.flush();
          continue;
        }
        List<String> lines = new ArrayList<>();
        boolean stop = run(text.trim(), lines);
        byte[] reply = String.join("\n", lines).getBytes(StandardCharsets.UTF_8);
        int at = 0;
        do {
          int n = Math.min(4096, reply.length - at);
          writePacket(out, id, 0, Arrays.copyOfRange(reply, at, at + n));
          at += n;
        } while (at < reply.length);
        out.flush();
        if (stop) {
          // A real server takes a moment to shut down: the client's end
          // marker is still answered.
          say("INFO", "Stopping the server");
          Thread t = new Thread(() -> {
            try { Thread.sleep(500); } catch (InterruptedException e) {}
            Runtime.getRuntime().halt(0);
          });
          t.start();
        }
      }
    } catch (IOException e) {
    }
  }
}
)java";

}  // namespace

// Gives nothing when there is no JDK or the build fails. That outcome is kept as well: call_once
// counts a normal return as done, so later calls in this process don't try again. Threads that
// call at the same time wait for the first one's build.
std::optional<fs::path> fake_dev_server_jar() {
  static std::once_flag once;
  static std::optional<fs::path> jar;
  std::call_once(once, [] {
    auto java = system_jdk_java();
    if (!java) return;
    // Without the variable the peer script is looked for below the current folder. The path is
    // made absolute because the fake server runs in a folder of its own, where a relative one
    // would lead elsewhere.
    const char* source_dir = std::getenv("VARU_TEST_SOURCE_DIR");
    const fs::path servers_js =
        fs::absolute(fs::path(source_dir != nullptr ? source_dir : ".") / "tests/peers/minecraft/servers.js");
    // A copy, as the literal itself can't be changed.
    std::string source = kSource;
    // 12 is the length of the placeholder with both its @ signs, and the placeholder must stay in
    // the source for `find` to succeed. The path lands inside a Java string literal, so it must
    // hold no quote or backslash. The replacement comes before the hash below, so another checkout
    // path or a changed source gets a build under another name.
    source.replace(source.find("@SERVERS_JS@"), 12, servers_js.string());
    // javac and jar are taken from beside the java that was found, so the compiler and the runtime
    // come from the same JDK.
    const fs::path bin = java->parent_path();
    // Built once per run, in the folder the run removes at its end.
    const auto built = built_once_per_run("fake-server-" + text_hash(source), [&](const fs::path& dir) {
      // javac requires the file of a public class to bear the class's name, so renaming FakeServer
      // means changing it here and in the jar command too.
      const fs::path src = dir / "src" / "FakeServer.java";
      const fs::path classes = dir / "classes";
      std::error_code ec;
      // Errors are not looked at here: if a folder is missing, the compile below fails and reports
      // it.
      fs::create_directories(src.parent_path(), ec);
      fs::create_directories(classes, ec);
      std::ofstream(src, std::ios::binary) << source;
      // The single quotes keep a path with spaces as one word for the shell. All output is
      // dropped, so the exit status is the one sign of a compile error; run the command by hand to
      // see the message.
      std::string cmd = "'" + (bin / "javac").string() + "' -nowarn -XDignore.symbol.file -d '" + classes.string() +
                        "' '" + src.string() + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return false;
      const fs::path out = dir / "fake-server.jar";
      // The letters of `cfe` set the order of what follows: f takes the jar's name first, then e
      // takes the main class, which lets the jar start with `java -jar`. With -C the class files
      // are stored relative to the classes folder, at the jar's root, where the class without a
      // package is looked up.
      cmd = "'" + (bin / "jar").string() + "' cfe '" + out.string() + "' FakeServer -C '" + classes.string() +
            "' . >/dev/null 2>&1";
      // The exit status alone isn't enough: the file has to be there too before the build counts
      // as made.
      return std::system(cmd.c_str()) == 0 && fs::exists(out, ec);
    });
    // `built` names the folder, not the jar, so the file name here must match the one the build
    // step writes.
    if (built) jar = *built / "fake-server.jar";
  });
  return jar;
}

// Replaces any server.properties already in `dir`, so a test that adds keys of its own, such as
// fake-plugins, has to append them after this call.
void write_fake_server_properties(const fs::path& dir, const FakeServerProps& props) {
  fs::create_directories(dir);
  std::ofstream out(dir / "server.properties");
  out << "server-port=" << props.port << "\n";
  // Without an RCON port no RCON key is written, and the fake server, which starts RCON only when
  // enable-rcon is "true", opens just its game port.
  if (props.rcon_port) {
    out << "enable-rcon=true\nrcon.port=" << *props.rcon_port << "\nrcon.password=" << props.rcon_password << "\n";
  }
}

namespace {

// Whether any listener could bind 127.0.0.1:port now.
bool bindable(std::uint16_t port) {
  // Closed on return, so the probe itself doesn't keep the port from the server that is to use it.
  // A process out of descriptors gets false, as if the port were taken.
  const base::UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd) return false;
  // Without SO_REUSEADDR: a port still holding a closed connection's
  // TIME_WAIT is passed over, since a listener that doesn't set the option
  // couldn't bind it.
  sockaddr_in a{};
  // Loopback alone is probed, the address the fake server binds for its plain game port and for
  // RCON. Address and port both go in network byte order.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // The bind is enough to find a conflict; the socket doesn't listen, so no client can connect to
  // the probe.
  return ::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace

// A fixed place under /tmp and not the temporary folder of the environment, so that processes with
// different TMPDIR values still meet at the same locks. The effective user id keeps users apart:
// uid 1000 gets /tmp/varu-test-ports-1000.
fs::path port_lock_folder() { return fs::path("/tmp") / ("varu-test-ports-" + std::to_string(::geteuid())); }

// Makes the folder when missing, opens it, and checks the owner and mode through the descriptor
// and not the name, so what was checked is the very folder the caller then works in. Errors come
// back as text naming the folder and the reason.
core::TextResult<base::UniqueFd> open_port_lock_folder(const fs::path& folder) {
  const std::string name = folder.string();
  base::UniqueFd fd;
  // The last process out of another run removes the folder when it is
  // empty, maybe between this mkdir and the open: then it is made again.
  for (int tries = 0; tries < 16 && !fd; ++tries) {
    // EEXIST is the usual case, with another process or an earlier call having made the folder.
    // Mode 0700 applies only to a folder made here, which is why one already there has its owner
    // and mode checked below.
    if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected("can't make the port lock folder " + name + ": " + std::strerror(errno));
    // O_NOFOLLOW refuses a link at this name, and O_DIRECTORY refuses anything that isn't a
    // folder.
    fd.reset(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only a folder that vanished is worth another try; other errors would come back the same, so
    // they end the loop at once and are reported below.
    if (!fd && errno != ENOENT) break;
  }
  if (!fd) {
    // Kept before the message is put together, since the string work may allocate and change
    // errno.
    const int error = errno;
    return std::unexpected(
        "the port lock folder " + name +
        " is refused: " + (error == ELOOP || error == ENOTDIR ? "it is a link or not a folder" : std::strerror(error)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("can't read the port lock folder " + name);
  // /tmp is open to all users, so another one may have made a folder of this name first. Its owner
  // could remove or replace the lock files at will, and a lock would then reserve nothing.
  if (st.st_uid != ::geteuid()) {
    return std::unexpected("the port lock folder " + name + " is refused: it belongs to uid " +
                           std::to_string(st.st_uid) + ", not to this user (uid " + std::to_string(::geteuid()) + ")");
  }
  // Write permission on a folder is what lets a user remove or rename the files in it, so group or
  // other write access would let others undo a reservation. Read access alone does no harm to the
  // locks and is let through.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // Room for the four octal digits the mask allows and the ending zero: a folder open to all
    // with the sticky bit prints as 1777.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::unexpected("the port lock folder " + name + " is refused: others can write in it (mode " + mode + ")");
  }
  return fd;
}

// Tries once and doesn't wait. Failures come back as errno values that the caller tells apart:
// ENOENT means the folder itself is gone, EWOULDBLOCK that the port is held, ESTALE that the file
// was replaced during the attempt.
std::expected<PortLock, int> PortLock::take(int folder, std::uint16_t port) {
  const std::string name = std::to_string(port);
  // A descriptor of the lock's own, because the destructor needs the folder to remove the file,
  // perhaps long after the caller has closed the one passed in.
  base::UniqueFd dir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!dir) return std::unexpected(errno);
  // O_CREAT without O_EXCL also opens a file that is already there, so one left by a killed
  // process can be locked again. The file's existence means nothing by itself; the lock on it is
  // the reservation.
  base::UniqueFd fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(errno);
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0) return std::unexpected(errno);
  // A folder can't be opened for writing and fails above; this turns away the other kinds, such as
  // a pipe or a device.
  if (!S_ISREG(held.st_mode)) return std::unexpected(EINVAL);
  // An flock belongs to the open file and not to the process, so a second take of the same port in
  // this process is refused as well. The kernel drops it when the last descriptor of that open
  // closes, even after SIGKILL.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(errno);
  // A holder that let go removed the name, and another process may have
  // made it again since: this lock counts only when the name still leads to
  // the file locked.
  struct stat named {};
  // For example, B opens the file while A holds it; A removes the name and lets go; C makes a new
  // file of that name and locks it. B's lock then succeeds on the old file, but the inode numbers
  // differ, so B gets ESTALE and C keeps the port.
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino)
    return std::unexpected(ESTALE);
  // From here on the lock owns both descriptors, and its destructor removes the file.
  return PortLock(std::move(dir), std::move(fd), port);
}

// Removes the name while the lock is still held: the descriptors close after this body, when the
// members are destroyed. In the other order another process could lock the file in between and
// have its name removed. A lock whose descriptor was moved out has nothing to do.
PortLock::~PortLock() {
  // A forked child that exits through `exit` leaves its parent's locks alone.
  if (!fd_ || ::getpid() != owner_) return;
  const std::string name = std::to_string(port_);
  struct stat held {};
  struct stat named {};
  // The name is removed only when it still leads to the locked file. If it is gone or now leads to
  // another file, that one belongs to someone else and stays.
  if (::fstat(fd_.get(), &held) == 0 && ::fstatat(folder_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino)
    ::unlinkat(folder_.get(), name.c_str(), 0);
}

namespace {

// This process's ports, held until it exits; then their files go, and the
// folder too when no other process holds a port in it.
struct HeldPorts {
  // Taken when the object is made, so a forked child, which inherits a copy, can tell that these
  // ports aren't its own.
  pid_t owner = ::getpid();
  std::vector<PortLock> locks;
  // Runs at a normal exit, as the one object of this type is a static. The rmdir at the end needs
  // no check of its own: it fails on a folder that still has files, which is how ports held by
  // other processes keep the folder in place.
  ~HeldPorts() {
    if (::getpid() != owner) return;
    // This process's own files go first. Were the locks still held during the sweep below, taking
    // those ports would be refused and their files would keep the folder from being removed.
    locks.clear();
    // A process killed at its timeout never ran this, and its files stay
    // with no lock on them: each one no process holds is locked and let go,
    // which removes it, so the folder goes with the last process out.
    const fs::path folder = port_lock_folder();
    // If the folder can't be opened or is refused, the sweep is skipped without a message, as no
    // test is left to fail at this point.
    if (auto opened = open_port_lock_folder(folder)) {
      for (const fs::path& file : core::folder_paths(folder, core::EntryKinds::Files)) {
        const std::string name = file.filename().string();
        std::uint16_t port = 0;
        // The whole name must be a number that fits 16 bits: "12034" is taken, "12034.old" stops
        // short of the end, and "70000" is out of range. Other files are left alone.
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), port);
        // The result is dropped on purpose: a lock that was got is destroyed at once, and its
        // destructor removes the file. A port that a live process holds is refused, and its file
        // stays.
        if (error == std::errc() && end == name.data() + name.size()) (void)PortLock::take(opened->get(), port);
      }
    }
    ::rmdir(folder.c_str());
  }
};

}  // namespace

// Returns a port that is locked for this process until it exits but not bound, so the server under
// test can bind it. Gives 0 when the whole range was tried without luck, and throws when the lock
// folder can't be used. A port isn't given back earlier, so two calls in one process don't return
// the same one.
std::uint16_t free_loopback_port() {
  // Below the ephemeral range, so no other process's connection takes the
  // port between this pick and the server's own bind, and below the port
  // bases the dev server tests search from (20000 up); reserved across this
  // user's test processes, so no two of them are handed the same one.
  static std::mutex mutex;
  // Static, so its destructor runs at exit and not at the end of a test. The mutex declared before
  // it guards both the list and the counter.
  static HeldPorts held;
  // Neighbouring process ids start 97 ports apart, so parallel tests seldom try the same port
  // first. With the full span of 10000, process 1234 starts at 119698, which is 9698 past the low
  // end, port 19698. The counter goes on from call to call, so a later call starts after the last
  // port tried.
  static std::uint32_t next = static_cast<std::uint32_t>(::getpid()) * 97;
  const std::lock_guard lock(mutex);
  // A refused folder throws instead of giving 0, so the reason reaches the test's output and isn't
  // mistaken for a lack of ports.
  const auto open_folder = [] {
    auto opened = open_port_lock_folder(port_lock_folder());
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(*opened);
  };
  // Opened anew on each call, since another process's exit may have removed the folder while this
  // one held no port in it.
  base::UniqueFd folder = open_folder();
  constexpr std::uint16_t kLow = 10000;
  // The upper end also stops at the port blocks' end when that is lower. With an end of 15000 the
  // span is 5000 and the ports are 10000 to 14999.
  const std::uint16_t high = std::min<std::uint16_t>(20000, port_blocks_end());
  // The comparison keeps the subtraction from going negative and turning into a huge unsigned
  // span. At 0 the loop below doesn't run, so the remainder by `span` isn't reached either.
  const std::uint32_t span = high > kLow ? high - kLow : 0;
  // As many tries as there are ports, so one call goes round the range once and then gives up.
  for (std::uint32_t tries = 0; tries < span; ++tries) {
    const auto port = static_cast<std::uint16_t>(kLow + next++ % span);
    // The lock comes before the bind probe: once it is held, no other process using these locks
    // can probe or hand out the same port.
    auto reserved = PortLock::take(folder.get(), port);
    // Another process's exit removed the folder it found empty: make it again.
    if (!reserved && reserved.error() == ENOENT) folder = open_folder();
    // Held elsewhere, replaced during the attempt, or lost with the folder: in each case the
    // search goes on to the next port and doesn't try this one again.
    if (!reserved) continue;
    // Something outside this scheme has the port. `reserved` ends with this turn of the loop,
    // which unlocks the port and removes its file.
    if (!bindable(port)) continue;
    // Moving the lock into the static list is what makes the reservation outlast this call; left
    // in `reserved`, it would be let go on return.
    held.locks.push_back(std::move(*reserved));
    return port;
  }
  // 0 is no usable port here, so callers can test for it; bound as it is, it would make the system
  // pick any free port.
  return 0;
}

}  // namespace varu::testing
