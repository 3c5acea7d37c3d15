package net.minecraft.util;

import java.util.OptionalLong;

/** Compile-time stand-in for the game's download helpers: the progress listener. */
public class HttpUtil {
  public interface DownloadProgressListener {
    void requestStart();

    void downloadStart(OptionalLong size);

    void downloadedBytes(long bytes);

    void requestFinished(boolean success);
  }
}
