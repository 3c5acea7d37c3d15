package dev.varu.tovrin;

import java.util.Arrays;
import java.util.List;
import java.util.function.IntPredicate;

/** Prints the provider selections the font edits rely on, one case per line. */
public final class SelectionProbe {
  public static void main(String[] args) {
    // A code point listed by two providers belongs to the first; a provider
    // with neither list nor test takes every code point left and ends the
    // selection; a tested provider is asked about every listed code point.
    IntPredicate even = cp -> cp % 2 == 0;
    print("ordered", FontProviders.select(Arrays.asList(new int[] {1, 2}, new int[] {2, 3}, null, new int[] {9}),
        Arrays.asList(null, null, null, null)));
    print("tested", FontProviders.select(Arrays.asList(new int[] {5}, new int[] {4, 6, 7}, new int[] {8}),
        Arrays.asList(null, even, null)));
    int[] many = new int[300];
    for (int i = 0; i < many.length; i++) many[i] = 0x10000 + i * 17;
    FontProviders.Selection big = FontProviders.select(List.of(many, many), Arrays.asList(null, null));
    System.out.println("many: " + big.owned(0).length + " " + big.owned(1).length + " " + big.ownerOf(0x10000 + 299 * 17)
        + " " + big.ownerOf(0x10000 + 1));
    try {
      FontProviders.select(List.of(new int[] {1}), List.of());
    } catch (IllegalArgumentException e) {
      System.out.println("lengths: " + e.getMessage());
    }
  }

  private static void print(String name, FontProviders.Selection s) {
    StringBuilder out = new StringBuilder(name).append(':');
    for (int i = 0;; i++) {
      try {
        String owned = Arrays.toString(s.owned(i));
        out.append(' ').append(owned);
      } catch (ArrayIndexOutOfBoundsException e) {
        break;
      }
    }
    System.out.println(out);
  }
}
