package dev.varu.boost;

/**
 * The accepted method fingerprints, one "patch-id method fingerprint" line
 * each, from the classes of the game versions the patches support. Empty:
 * with no accepted prints every patch is refused and the agent edits nothing.
 * `Check --fingerprints <client jar>` prints the lines for a game jar.
 */
final class Fingerprints {
  private Fingerprints() {}

  static final String[] LINES = {};
}
