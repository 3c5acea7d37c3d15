package dev.varu.tovrin;

import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.ForkJoinPool;
import java.util.concurrent.ForkJoinTask;
import java.util.function.Consumer;
import java.util.function.ToIntFunction;

/**
 * Mip levels as the game's generator makes them, from lookup tables of the
 * sRGB transfer function instead of a power per channel and pixel, and the
 * sprites' mip levels raised in parallel.
 *
 * Each level halves the one before (never below 1 pixel); a pixel of it is
 * made from the 2x2 block it covers (edge pixels repeat on an odd size). The
 * colour channels are averaged in linear light, alpha as it is:
 * - MEAN: the mean colour and the mean alpha;
 * - CUTOUT: the mean colour, opaque when the mean alpha reaches the cutoff,
 *   else clear;
 * - STRICT_CUTOUT: the mean colour, opaque only when all four reach it;
 * - DARK_CUTOUT: as CUTOUT, with the pixels below the cutoff counted black.
 * The cutoff is the strategy's float argument times 255, rounded.
 */
public final class Mipmaps {
  private Mipmaps() {}

  public static final int MEAN = 0;
  public static final int CUTOUT = 1;
  public static final int STRICT_CUTOUT = 2;
  public static final int DARK_CUTOUT = 3;

  /** sRGB 0..255 to linear 0..1023. */
  private static final short[] TO_LINEAR = new short[256];
  /** Linear 0..1023 to sRGB 0..255. */
  private static final byte[] TO_SRGB = new byte[1024];

  static {
    for (int i = 0; i < 256; i++) {
      double c = i / 255.0;
      double linear = c <= 0.04045 ? c / 12.92 : StrictMath.pow((c + 0.055) / 1.055, 2.4);
      TO_LINEAR[i] = (short) Math.round(linear * 1023.0);
    }
    for (int i = 0; i < 1024; i++) {
      double l = i / 1023.0;
      double c = l <= 0.0031308 ? l * 12.92 : 1.055 * StrictMath.pow(l, 1.0 / 2.4) - 0.055;
      TO_SRGB[i] = (byte) Math.round(c * 255.0);
    }
  }

  public static int toLinear(int srgb) {
    return TO_LINEAR[srgb & 0xFF];
  }

  public static int toSrgb(int linear) {
    return TO_SRGB[linear] & 0xFF;
  }

  /** The strategy AUTO picks: cutout for images with only clear or opaque pixels, else mean. */
  public static int auto(boolean transparent, boolean translucent) {
    return transparent && !translucent ? CUTOUT : MEAN;
  }

  /** The next level of ARGB pixels, row by row, of an image `width` x `height`. */
  public static int[] next(int[] pixels, int width, int height, int strategy, float cutoff) {
    int w = Math.max(1, width >> 1);
    int h = Math.max(1, height >> 1);
    int threshold = Math.round(cutoff * 255.0F);
    int[] out = new int[w * h];
    for (int y = 0; y < h; y++) {
      int y0 = Math.min(2 * y, height - 1) * width;
      int y1 = Math.min(2 * y + 1, height - 1) * width;
      for (int x = 0; x < w; x++) {
        int x0 = Math.min(2 * x, width - 1);
        int x1 = Math.min(2 * x + 1, width - 1);
        out[y * w + x] = blend(pixels[y0 + x0], pixels[y0 + x1], pixels[y1 + x0], pixels[y1 + x1], strategy, threshold);
      }
    }
    return out;
  }

  static int blend(int a, int b, int c, int d, int strategy, int threshold) {
    boolean dark = strategy == DARK_CUTOUT;
    int rgb = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      int sum = channel(a, shift, dark, threshold) + channel(b, shift, dark, threshold)
          + channel(c, shift, dark, threshold) + channel(d, shift, dark, threshold);
      rgb |= toSrgb((sum + 2) >> 2) << shift;
    }
    int aa = a >>> 24;
    int ab = b >>> 24;
    int ac = c >>> 24;
    int ad = d >>> 24;
    int mean = (aa + ab + ac + ad + 2) >> 2;
    int alpha = switch (strategy) {
      case CUTOUT, DARK_CUTOUT -> mean >= threshold ? 255 : 0;
      case STRICT_CUTOUT -> Math.min(Math.min(aa, ab), Math.min(ac, ad)) >= threshold ? 255 : 0;
      default -> mean;
    };
    return alpha << 24 | rgb;
  }

  private static int channel(int argb, int shift, boolean dark, int threshold) {
    if (dark && argb >>> 24 < threshold) return 0;
    return TO_LINEAR[argb >> shift & 0xFF];
  }

  /**
   * Runs `consumer` over the items on the common fork-join pool, largest
   * first: every task is started, then each is waited for in that order.
   * The first failure, in that order, is thrown once all are done.
   */
  public static <T> void increaseMipLevels(Iterable<T> items, Consumer<T> consumer, ToIntFunction<T> size) {
    List<T> sorted = new ArrayList<>();
    items.forEach(sorted::add);
    sorted.sort(Comparator.comparingLong((T t) -> size.applyAsInt(t)).reversed());
    List<ForkJoinTask<?>> tasks = new ArrayList<>(sorted.size());
    // Submitted rather than forked, so that they go to the common pool even
    // when the caller is a worker of another pool.
    ForkJoinPool pool = ForkJoinPool.commonPool();
    for (T item : sorted) tasks.add(pool.submit(() -> consumer.accept(item)));
    Throwable first = null;
    for (ForkJoinTask<?> task : tasks) {
      task.quietlyJoin();
      if (first == null && task.isCompletedAbnormally()) first = task.getException();
    }
    if (first instanceof RuntimeException e) throw e;
    if (first instanceof Error e) throw e;
    if (first != null) throw new IllegalStateException(first);
  }
}
