package it.unimi.dsi.fastutil.ints;

import java.util.TreeMap;
import java.util.function.IntFunction;

/** Stand-in for fastutil's hash map (kept in key order for printing). */
public class Int2ObjectOpenHashMap<V> implements Int2ObjectMap<V> {
  private final TreeMap<Integer, V> map = new TreeMap<>();

  @Override
  public V get(int key) {
    return map.get(key);
  }

  @Override
  public V put(int key, V value) {
    return map.put(key, value);
  }

  @Override
  public V computeIfAbsent(int key, IntFunction<? extends V> make) {
    return map.computeIfAbsent(key, k -> make.apply(k));
  }

  @Override
  public int[] keys() {
    return map.keySet().stream().mapToInt(Integer::intValue).toArray();
  }
}
