package net.minecraft.util.eventlog;

import java.util.ArrayList;
import java.util.List;

/** Synthetic: an event log that notices two writers at once. */
public class JsonEventLog<T> {
  public final List<T> written = new ArrayList<>();
  public volatile boolean overlapped;
  private int writing;

  public void write(T event) {
    if (++writing > 1) overlapped = true;
    Thread.yield();
    written.add(event);
    writing--;
  }
}
