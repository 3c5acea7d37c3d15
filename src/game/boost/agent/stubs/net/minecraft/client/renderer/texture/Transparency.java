package net.minecraft.client.renderer.texture;

/** Compile-time stand-in for what the game knows of an image's alpha. */
public class Transparency {
  public boolean hasTransparent() {
    return false;
  }

  public boolean hasTranslucent() {
    return false;
  }
}
