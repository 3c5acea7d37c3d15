package dev.varu.boost;

/** The agent's lines on the game's error stream, each with the prefix "[varu-boost] ". */
final class Log {
  private Log() {}

  static void line(String text) {
    System.err.println("[varu-boost] " + text);
  }

  static void error(String what, Throwable t) {
    line(what + ": " + t);
  }

  static void noTitleScreen() {
    line("no title screen line");
  }
}
