package dev.varu.tovrin;

import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.function.BiPredicate;
import java.util.function.Function;
import java.util.function.IntPredicate;

/**
 * Picks which font provider draws each code point, asking each provider once
 * per code point at most instead of every provider for every glyph.
 * Providers are taken in order. One with a list of code points and no test
 * owns the listed code points nobody owns yet. One with a test, or with
 * neither, is asked about every listed code point (of all providers, in
 * first-seen order) nobody owns yet; with no test the answer is yes, and a
 * provider with neither a list nor a test ends the selection.
 */
public final class FontProviders {
  private FontProviders() {}

  /** Each provider's code points, and the owner of a code point. */
  public static final class Selection {
    private final int[][] owned;
    private final CodePointMap owners;

    Selection(int[][] owned, CodePointMap owners) {
      this.owned = owned;
      this.owners = owners;
    }

    public int[] owned(int provider) {
      return owned[provider];
    }

    /** The provider that owns the code point, or -1. */
    public int ownerOf(int codePoint) {
      return owners.get(codePoint);
    }
  }

  /** Providers whose list of supported glyphs is trusted without asking them. */
  static final Set<String> EXACT = Set.of("net.minecraft.client.gui.font.providers.BitmapProvider",
      "net.minecraft.client.gui.font.providers.SpaceProvider", "com.mojang.blaze3d.font.TrueTypeGlyphProvider",
      "net.minecraft.client.gui.font.providers.UnihexProvider");
  static final String ALL_MISSING = "net.minecraft.client.gui.font.AllMissingGlyphProvider";

  /** Whether the provider's class is exactly one whose list is trusted. */
  public static boolean exact(Object provider) {
    return EXACT.contains(provider.getClass().getName());
  }

  /**
   * The selection over game providers: the all-missing provider gets neither
   * a list nor a test, an exact one its list, any other its list and a test
   * through `hasGlyph`. With `skipSpace` the tests answer no for the space.
   */
  public static <P> Selection selectProviders(List<P> providers, Function<P, int[]> supportedGlyphs,
                                              BiPredicate<P, Integer> hasGlyph, boolean skipSpace) {
    List<int[]> supported = new ArrayList<>(providers.size());
    List<IntPredicate> has = new ArrayList<>(providers.size());
    for (P p : providers) {
      if (p.getClass().getName().equals(ALL_MISSING)) {
        supported.add(null);
        has.add(null);
      } else {
        supported.add(supportedGlyphs.apply(p));
        has.add(exact(p) ? null : cp -> !(skipSpace && cp == 32) && hasGlyph.test(p, cp));
      }
    }
    return select(supported, has);
  }

  public static Selection select(List<int[]> supported, List<IntPredicate> has) {
    if (supported.size() != has.size()) throw new IllegalArgumentException("supported and has differ in length");
    int listed = 0;
    for (int[] s : supported) {
      if (s != null) listed += s.length;
    }
    CodePointMap seen = new CodePointMap(listed);
    int[] union = new int[listed];
    int unique = 0;
    for (int[] s : supported) {
      if (s == null) continue;
      for (int cp : s) {
        if (seen.get(cp) < 0) {
          seen.put(cp, 0);
          union[unique++] = cp;
        }
      }
    }
    CodePointMap owners = new CodePointMap(listed);
    int n = supported.size();
    int[][] owned = new int[n][];
    boolean ended = false;
    for (int i = 0; i < n; i++) {
      int[] list = supported.get(i);
      IntPredicate test = has.get(i);
      int[] mine = new int[0];
      int count = 0;
      if (!ended) {
        if (list != null && test == null) {
          mine = new int[list.length];
          for (int cp : list) {
            if (owners.get(cp) < 0) {
              owners.put(cp, i);
              mine[count++] = cp;
            }
          }
        } else {
          mine = new int[unique];
          for (int k = 0; k < unique; k++) {
            int cp = union[k];
            if (owners.get(cp) < 0 && (test == null || test.test(cp))) {
              owners.put(cp, i);
              mine[count++] = cp;
            }
          }
          if (list == null && test == null) ended = true;
        }
      }
      owned[i] = java.util.Arrays.copyOf(mine, count);
    }
    return new Selection(owned, owners);
  }

  /**
   * Code point to provider index: open addressing with linear probing. Keys
   * are stored as code point + 1 so 0 marks a free slot.
   */
  static final class CodePointMap {
    private final int[] keys;
    private final int[] values;
    private final int mask;

    CodePointMap(int n) {
      int capacity = 2 * Integer.highestOneBit(Math.max(4, n) * 2 - 1);
      keys = new int[capacity];
      values = new int[capacity];
      mask = capacity - 1;
    }

    private int slot(int key) {
      int h = key * 0x9E3779B9;
      return (h ^ (h >>> 16)) & mask;
    }

    int get(int codePoint) {
      int key = codePoint + 1;
      for (int s = slot(key);; s = (s + 1) & mask) {
        if (keys[s] == 0) return -1;
        if (keys[s] == key) return values[s];
      }
    }

    void put(int codePoint, int value) {
      int key = codePoint + 1;
      for (int s = slot(key);; s = (s + 1) & mask) {
        if (keys[s] == 0 || keys[s] == key) {
          keys[s] = key;
          values[s] = value;
          return;
        }
      }
    }
  }
}
