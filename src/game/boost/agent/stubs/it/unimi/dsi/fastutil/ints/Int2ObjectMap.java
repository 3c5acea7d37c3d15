package it.unimi.dsi.fastutil.ints;

import java.util.function.IntFunction;

/** Compile-time stand-in for fastutil's int-keyed map. */
public interface Int2ObjectMap<V> {
  V get(int key);

  V put(int key, V value);

  V computeIfAbsent(int key, IntFunction<? extends V> make);

  int[] keys();
}
