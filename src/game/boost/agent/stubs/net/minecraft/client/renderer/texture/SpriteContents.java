package net.minecraft.client.renderer.texture;

/** Compile-time stand-in for a sprite's pixels. */
public class SpriteContents {
  public int width() {
    return 0;
  }

  public int height() {
    return 0;
  }

  public void increaseMipLevel(int level) {}
}
