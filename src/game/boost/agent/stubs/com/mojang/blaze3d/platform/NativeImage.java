package com.mojang.blaze3d.platform;

/** Compile-time stand-in for the game's image: ARGB pixels by position. */
public class NativeImage {
  public NativeImage(int width, int height, boolean clear) {}

  public int getWidth() {
    return 0;
  }

  public int getHeight() {
    return 0;
  }

  public int getPixel(int x, int y) {
    return 0;
  }

  public void setPixel(int x, int y, int color) {}
}
