package net.minecraft.util.eventlog;

/** Compile-time stand-in for the game's event log. */
public class JsonEventLog<T> {
  public void write(T event) {}
}
