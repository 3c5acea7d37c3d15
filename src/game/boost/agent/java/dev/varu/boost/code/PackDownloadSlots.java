package dev.varu.boost.code;

/**
 * The slots of a pack download batch's state and of each request's, and its
 * time limits. Compile-time constants only: the copied code holds their
 * values, so nothing of this class reaches the game.
 */
final class PackDownloadSlots {
  private PackDownloadSlots() {}

  static final int PACKS = 0;
  static final int FINISHED = 1;
  static final int FAILED = 2;
  static final int SHOWN = 3;
  static final int STARTED_AT = 4;
  static final int DONE_AT = 5;
  static final int VARU = 6;
  static final int SAMPLE_BYTES = 7;
  static final int SAMPLE_AT = 8;
  static final int SPEED = 9;
  static final int VISIBLE = 10;
  static final int SLOTS = 11;

  static final int BYTES = 0;
  static final int SIZE = 1;
  static final long NOT_STARTED = -2;
  static final long UNKNOWN = -1;

  static final long QUIET = 300;
  static final long FAILURE_SHOWN = 5000;
  static final long SAMPLE_EVERY = 250_000_000L;

  /** The widest detail line the toast makes room for. */
  static final String WIDEST_DETAIL = "000 / 000 MB \u00b7 00.0 MB/s \u00b7 ~00 min";
}
