package net.minecraft.client.resources.server;

import net.minecraft.client.Minecraft;

/** Compile-time stand-in for the game's server pack source: the field the copied code reads. */
public class DownloadedPackSource {
  public Minecraft minecraft;
}
