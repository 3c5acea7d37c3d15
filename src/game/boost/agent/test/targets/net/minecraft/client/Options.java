package net.minecraft.client;

/** Synthetic: the one option the loading screen reads. */
public class Options {
  public boolean dark;

  public boolean darkMojangStudiosBackground() {
    return dark;
  }
}
