package org.slf4j;

/** Compile-time stand-in for the logging interface the game uses. */
public interface Logger {
  void warn(String format, Object a, Object b);
}
