package net.minecraft.client.resources.server;

import java.util.OptionalLong;

import net.minecraft.client.Minecraft;
import net.minecraft.util.HttpUtil;

/** Synthetic: shaped like the game's server pack source where the edit touches it; its own listener shows nothing. */
public class DownloadedPackSource {
  private final Minecraft minecraft;

  public DownloadedPackSource(Minecraft minecraft) {
    this.minecraft = minecraft;
  }

  public HttpUtil.DownloadProgressListener notifier(int packs) {
    return createDownloadNotifier(packs);
  }

  private HttpUtil.DownloadProgressListener createDownloadNotifier(int packs) {
    return new HttpUtil.DownloadProgressListener() {
      @Override
      public void requestStart() {}

      @Override
      public void downloadStart(OptionalLong size) {}

      @Override
      public void downloadedBytes(long bytes) {}

      @Override
      public void requestFinished(boolean success) {
        if (!success) System.out.println("the game's listener: " + packs + " packs, one failed");
      }

      @Override
      public String toString() {
        return "the game's listener";
      }
    };
  }
}
