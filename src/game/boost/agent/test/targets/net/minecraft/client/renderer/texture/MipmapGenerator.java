package net.minecraft.client.renderer.texture;

import com.mojang.blaze3d.platform.NativeImage;
import net.minecraft.resources.Identifier;

/**
 * Synthetic: shaped like the game's mipmap generator; works out the sRGB
 * transfer function for every channel of every pixel, and counts how often
 * its colour function runs.
 */
public class MipmapGenerator {
  public static int blends;

  public static NativeImage[] generateMipLevels(Identifier id, NativeImage[] images, int levels, MipmapStrategy strategy,
                                                float cutoff, Transparency transparency) {
    MipmapStrategy s = strategy;
    if (s == MipmapStrategy.AUTO) {
      s = transparency.hasTransparent() && !transparency.hasTranslucent() ? MipmapStrategy.CUTOUT : MipmapStrategy.MEAN;
    }
    int threshold = Math.round(cutoff * 255.0F);
    NativeImage[] out = new NativeImage[levels + 1];
    out[0] = images[0];
    for (int level = 1; level <= levels; level++) {
      NativeImage from = out[level - 1];
      int w = Math.max(1, from.getWidth() >> 1);
      int h = Math.max(1, from.getHeight() >> 1);
      NativeImage to = new NativeImage(w, h, false);
      for (int y = 0; y < h; y++) {
        int y0 = Math.min(2 * y, from.getHeight() - 1);
        int y1 = Math.min(2 * y + 1, from.getHeight() - 1);
        for (int x = 0; x < w; x++) {
          int x0 = Math.min(2 * x, from.getWidth() - 1);
          int x1 = Math.min(2 * x + 1, from.getWidth() - 1);
          to.setPixel(x, y, blend(from.getPixel(x0, y0), from.getPixel(x1, y0), from.getPixel(x0, y1),
              from.getPixel(x1, y1), s, threshold));
        }
      }
      out[level] = to;
    }
    return out;
  }

  private static int blend(int a, int b, int c, int d, MipmapStrategy s, int threshold) {
    blends++;
    int[] px = {a, b, c, d};
    int color = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      int sum = 0;
      for (int p : px) {
        boolean dark = s == MipmapStrategy.DARK_CUTOUT && p >>> 24 < threshold;
        sum += dark ? 0 : linear(p >> shift & 0xFF);
      }
      color |= srgb((sum + 2) / 4) << shift;
    }
    int sumAlpha = 0;
    int minAlpha = 255;
    for (int p : px) {
      sumAlpha += p >>> 24;
      minAlpha = Math.min(minAlpha, p >>> 24);
    }
    int mean = (sumAlpha + 2) / 4;
    int alpha;
    if (s == MipmapStrategy.CUTOUT || s == MipmapStrategy.DARK_CUTOUT) alpha = mean >= threshold ? 255 : 0;
    else if (s == MipmapStrategy.STRICT_CUTOUT) alpha = minAlpha >= threshold ? 255 : 0;
    else alpha = mean;
    return alpha << 24 | color;
  }

  private static int linear(int srgb) {
    double c = srgb / 255.0;
    return (int) Math.round((c <= 0.04045 ? c / 12.92 : StrictMath.pow((c + 0.055) / 1.055, 2.4)) * 1023.0);
  }

  private static int srgb(int linear) {
    double l = linear / 1023.0;
    return (int) Math.round((l <= 0.0031308 ? l * 12.92 : 1.055 * StrictMath.pow(l, 1.0 / 2.4) - 0.055) * 255.0);
  }
}
