package it.unimi.dsi.fastutil.ints;

import java.util.LinkedHashSet;
import java.util.function.IntConsumer;

/** Stand-in for fastutil's hash set (insertion order, which the tests rely on). */
public class IntOpenHashSet implements IntSet {
  private final LinkedHashSet<Integer> values = new LinkedHashSet<>();

  public IntOpenHashSet(int... initial) {
    for (int v : initial) values.add(v);
  }

  @Override
  public boolean add(int value) {
    return values.add(value);
  }

  @Override
  public boolean addAll(IntSet other) {
    boolean changed = false;
    for (int v : other.toIntArray()) changed |= values.add(v);
    return changed;
  }

  @Override
  public int[] toIntArray() {
    return values.stream().mapToInt(Integer::intValue).toArray();
  }

  @Override
  public void forEach(IntConsumer action) {
    for (int v : toIntArray()) action.accept(v);
  }
}
