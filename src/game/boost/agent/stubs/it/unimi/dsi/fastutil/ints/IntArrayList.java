package it.unimi.dsi.fastutil.ints;

import java.util.Arrays;

/** Stand-in for fastutil's array list of ints. */
public class IntArrayList implements IntList {
  private int[] values = new int[0];

  @Override
  public boolean add(int value) {
    values = Arrays.copyOf(values, values.length + 1);
    values[values.length - 1] = value;
    return true;
  }

  @Override
  public int[] toIntArray() {
    return values.clone();
  }
}
