package dev.varu.boost.code;

import com.mojang.blaze3d.platform.NativeImage;
import dev.varu.tovrin.Mipmaps;
import net.minecraft.client.renderer.texture.MipmapStrategy;
import net.minecraft.client.renderer.texture.Transparency;
import net.minecraft.resources.Identifier;

/** Copied into the mipmap generator: the same mip levels, through the lookup tables of `Mipmaps`. */
public final class MipmapGeneratorCode {
  private MipmapGeneratorCode() {}

  public static NativeImage[] varuBoost$generateMipLevels(Identifier id, NativeImage[] images, int levels,
                                                          MipmapStrategy strategy, float cutoff, Transparency transparency) {
    int mode;
    if (strategy == MipmapStrategy.CUTOUT) mode = Mipmaps.CUTOUT;
    else if (strategy == MipmapStrategy.STRICT_CUTOUT) mode = Mipmaps.STRICT_CUTOUT;
    else if (strategy == MipmapStrategy.DARK_CUTOUT) mode = Mipmaps.DARK_CUTOUT;
    else if (strategy == MipmapStrategy.AUTO) mode = Mipmaps.auto(transparency.hasTransparent(), transparency.hasTranslucent());
    else mode = Mipmaps.MEAN;
    NativeImage[] out = new NativeImage[levels + 1];
    NativeImage first = images[0];
    out[0] = first;
    int width = first.getWidth();
    int height = first.getHeight();
    int[] pixels = new int[width * height];
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) pixels[y * width + x] = first.getPixel(x, y);
    }
    for (int level = 1; level <= levels; level++) {
      pixels = Mipmaps.next(pixels, width, height, mode, cutoff);
      width = Math.max(1, width >> 1);
      height = Math.max(1, height >> 1);
      NativeImage image = new NativeImage(width, height, false);
      for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) image.setPixel(x, y, pixels[y * width + x]);
      }
      out[level] = image;
    }
    return out;
  }
}
