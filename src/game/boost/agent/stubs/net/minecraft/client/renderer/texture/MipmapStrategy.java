package net.minecraft.client.renderer.texture;

/** Compile-time stand-in for the game's choice of mipmap strategy. */
public enum MipmapStrategy {
  AUTO, MEAN, CUTOUT, STRICT_CUTOUT, DARK_CUTOUT
}
