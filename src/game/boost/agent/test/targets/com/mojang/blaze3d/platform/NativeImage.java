package com.mojang.blaze3d.platform;

/** Synthetic: an image of ARGB pixels. */
public class NativeImage {
  private final int width;
  private final int height;
  private final int[] pixels;

  public NativeImage(int width, int height, boolean clear) {
    this.width = width;
    this.height = height;
    this.pixels = new int[width * height];
  }

  public int getWidth() {
    return width;
  }

  public int getHeight() {
    return height;
  }

  public int getPixel(int x, int y) {
    return pixels[y * width + x];
  }

  public void setPixel(int x, int y, int color) {
    pixels[y * width + x] = color;
  }
}
