package it.unimi.dsi.fastutil.ints;

/** Compile-time stand-in for fastutil's int list. */
public interface IntList {
  boolean add(int value);

  int[] toIntArray();
}
