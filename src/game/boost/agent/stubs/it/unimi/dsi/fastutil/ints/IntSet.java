package it.unimi.dsi.fastutil.ints;

import java.util.function.IntConsumer;

/** Compile-time stand-in for fastutil's int set. */
public interface IntSet {
  boolean add(int value);

  boolean addAll(IntSet other);

  int[] toIntArray();

  void forEach(IntConsumer action);
}
