package net.minecraft.client.gui.screens;

/** Compile-time stand-in for the game's loading screen: the fields the copied code reads. */
public class LoadingOverlay {
  public float currentProgress;
  public boolean fadeIn;
  public long fadeInStart;
}
