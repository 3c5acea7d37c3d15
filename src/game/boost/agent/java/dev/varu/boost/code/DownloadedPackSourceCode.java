package dev.varu.boost.code;

import static dev.varu.boost.code.PackDownloadSlots.*;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.OptionalLong;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicLongArray;

import net.minecraft.Util;
import net.minecraft.client.Minecraft;
import net.minecraft.client.gui.Font;
import net.minecraft.client.gui.GuiGraphicsExtractor;
import net.minecraft.client.gui.components.toasts.Toast;
import net.minecraft.client.gui.screens.ConnectScreen;
import net.minecraft.client.gui.screens.multiplayer.ServerReconfigScreen;
import net.minecraft.client.resources.language.I18n;
import net.minecraft.client.resources.server.DownloadedPackSource;
import net.minecraft.util.HttpUtil;

/**
 * Copied into the server pack source: the progress of a batch of server
 * resource pack downloads as a toast. The listener and the toast are
 * proxies of the game's interfaces over one shared state; the download
 * threads update it while the render thread draws it, so every value is
 * atomic. A request is known by the thread that runs it (each download
 * thread runs one request at a time).
 */
public final class DownloadedPackSourceCode {
  private DownloadedPackSourceCode() {}

  public static HttpUtil.DownloadProgressListener varuBoost$listener(DownloadedPackSource source, int packs, boolean varu) {
    Minecraft minecraft = source.minecraft;
    AtomicLongArray batch = new AtomicLongArray(SLOTS);
    batch.set(PACKS, packs);
    batch.set(VARU, varu ? 1 : 0);
    batch.set(SPEED, Double.doubleToRawLongBits(-1.0));
    batch.set(VISIBLE, Float.floatToRawIntBits(1.0F));
    List<AtomicLongArray> requests = new CopyOnWriteArrayList<>();
    Map<Long, AtomicLongArray> byId = new ConcurrentHashMap<>();
    InvocationHandler toastHandler = (proxy, method, args) -> varuBoost$toast(minecraft, batch, requests, proxy, method, args);
    Toast toast = (Toast) Proxy.newProxyInstance(Toast.class.getClassLoader(), new Class<?>[] {Toast.class}, toastHandler);
    InvocationHandler listenerHandler =
        (proxy, method, args) -> varuBoost$progress(minecraft, batch, requests, byId, toast, proxy, method, args);
    return (HttpUtil.DownloadProgressListener) Proxy.newProxyInstance(HttpUtil.DownloadProgressListener.class.getClassLoader(),
        new Class<?>[] {HttpUtil.DownloadProgressListener.class}, listenerHandler);
  }

  public static Object varuBoost$progress(Minecraft minecraft, AtomicLongArray batch, List<AtomicLongArray> requests,
                                          Map<Long, AtomicLongArray> byId, Toast toast, Object proxy, Method method,
                                          Object[] args) throws Throwable {
    long id = Thread.currentThread().getId();
    switch (method.getName()) {
      case "requestStart" -> {
        AtomicLongArray request = new AtomicLongArray(2);
        request.set(SIZE, NOT_STARTED);
        requests.add(request);
        byId.put(id, request);
        return null;
      }
      case "downloadStart" -> {
        AtomicLongArray request = varuBoost$request(requests, byId, id);
        OptionalLong size = args[0] instanceof OptionalLong s ? s : OptionalLong.empty();
        request.set(SIZE, size.isPresent() ? Math.max(0, size.getAsLong()) : UNKNOWN);
        if (batch.compareAndSet(STARTED_AT, 0, Math.max(1, Util.getMillis()))) batch.set(SAMPLE_AT, Util.getNanos());
        return null;
      }
      case "downloadedBytes" -> {
        varuBoost$request(requests, byId, id).set(BYTES, ((Number) args[0]).longValue());
        long started = batch.get(STARTED_AT);
        if (started != 0 && Util.getMillis() - started >= QUIET) varuBoost$show(minecraft, batch, toast);
        return null;
      }
      case "requestFinished" -> {
        if (!Boolean.TRUE.equals(args[0])) batch.incrementAndGet(FAILED);
        if (batch.incrementAndGet(FINISHED) >= batch.get(PACKS)) {
          batch.compareAndSet(DONE_AT, 0, Math.max(1, Util.getMillis()));
          if (batch.get(FAILED) > 0) varuBoost$show(minecraft, batch, toast);
        }
        return null;
      }
      default -> {
        return varuBoost$object(proxy, method, args, "Varu Boost's pack download listener");
      }
    }
  }

  public static Object varuBoost$toast(Minecraft minecraft, AtomicLongArray batch, List<AtomicLongArray> requests,
                                       Object proxy, Method method, Object[] args) throws Throwable {
    switch (method.getName()) {
      case "getWantedVisibility" -> {
        return varuBoost$hidden(batch, Util.getMillis()) ? Toast.Visibility.HIDE : Toast.Visibility.SHOW;
      }
      case "update" -> {
        varuBoost$sample(batch, requests, Util.getNanos());
        return null;
      }
      case "extractRenderState" -> {
        varuBoost$draw(minecraft, batch, requests, (GuiGraphicsExtractor) args[0], (Font) args[1]);
        return null;
      }
      case "xPos", "yPos" -> {
        if (method.getName().equals("xPos")) {
          for (Object a : args) {
            if (a instanceof Float visible) batch.set(VISIBLE, Float.floatToRawIntBits(visible));
          }
        }
        return varuBoost$joining(minecraft) ? varuBoost$zero(method.getReturnType())
            : InvocationHandler.invokeDefault(proxy, method, args);
      }
      case "width" -> {
        return varuBoost$width(minecraft.font, batch, requests);
      }
      default -> {
        return varuBoost$object(proxy, method, args, "Varu Boost's pack download toast");
      }
    }
  }

  /** hashCode and equals by identity, toString as named, other defaults as the interface has them, anything else nothing. */
  public static Object varuBoost$object(Object proxy, Method method, Object[] args, String name) throws Throwable {
    int count = args == null ? 0 : args.length;
    if (method.getName().equals("hashCode") && count == 0) return System.identityHashCode(proxy);
    if (method.getName().equals("equals") && count == 1) return proxy == args[0];
    if (method.getName().equals("toString") && count == 0) return name;
    if (method.isDefault()) return InvocationHandler.invokeDefault(proxy, method, args);
    return varuBoost$zero(method.getReturnType());
  }

  /** Nothing, as the given type has it: null, or zero or false for a primitive. */
  public static Object varuBoost$zero(Class<?> type) {
    if (!type.isPrimitive() || type == void.class) return null;
    if (type == boolean.class) return false;
    if (type == char.class) return '\0';
    if (type == float.class) return 0.0F;
    if (type == double.class) return 0.0;
    if (type == long.class) return 0L;
    if (type == int.class) return 0;
    if (type == short.class) return (short) 0;
    return (byte) 0;
  }

  /** The request the thread runs; one is made when the game didn't announce it. */
  public static AtomicLongArray varuBoost$request(List<AtomicLongArray> requests, Map<Long, AtomicLongArray> byId, long id) {
    return byId.computeIfAbsent(id, k -> {
      AtomicLongArray request = new AtomicLongArray(2);
      request.set(SIZE, NOT_STARTED);
      requests.add(request);
      return request;
    });
  }

  /** Adds the toast to the game, once per batch, on the game's main thread. */
  public static void varuBoost$show(Minecraft minecraft, AtomicLongArray batch, Toast toast) {
    if (batch.compareAndSet(SHOWN, 0, 1)) minecraft.execute(() -> minecraft.getToastManager().addToast(toast));
  }

  /** Hidden as soon as the batch is done without failures, and a while after it is done with failures. */
  public static boolean varuBoost$hidden(AtomicLongArray batch, long now) {
    long done = batch.get(DONE_AT);
    if (done == 0) return false;
    return batch.get(FAILED) == 0 || now - done >= FAILURE_SHOWN;
  }

  public static boolean varuBoost$failed(AtomicLongArray batch) {
    return batch.get(DONE_AT) != 0 && batch.get(FAILED) > 0;
  }

  public static long varuBoost$done(List<AtomicLongArray> requests) {
    long done = 0;
    for (AtomicLongArray r : requests) done += r.get(BYTES);
    return done;
  }

  /** The bytes of every started request, or -1 while one of them has no size. */
  public static long varuBoost$total(List<AtomicLongArray> requests) {
    long total = 0;
    for (AtomicLongArray r : requests) {
      long size = r.get(SIZE);
      if (size == UNKNOWN) return -1;
      if (size > 0) total += size;
    }
    return total;
  }

  /** Bytes per second since the last sample, at most every 250 ms; smoothed after the first. */
  public static void varuBoost$sample(AtomicLongArray batch, List<AtomicLongArray> requests, long now) {
    long at = batch.get(SAMPLE_AT);
    if (batch.get(STARTED_AT) == 0 || now - at < SAMPLE_EVERY) return;
    long bytes = varuBoost$done(requests);
    double sample = (bytes - batch.get(SAMPLE_BYTES)) / ((now - at) / 1e9);
    double previous = Double.longBitsToDouble(batch.get(SPEED));
    double speed = previous < 0 ? sample : 0.7 * previous + 0.3 * sample;
    batch.set(SPEED, Double.doubleToRawLongBits(speed));
    batch.set(SAMPLE_AT, now);
    batch.set(SAMPLE_BYTES, bytes);
  }

  public static String varuBoost$title(AtomicLongArray batch) {
    if (varuBoost$failed(batch)) {
      long failed = batch.get(FAILED);
      long packs = batch.get(PACKS);
      return I18n.exists("download.pack.failed") ? I18n.get("download.pack.failed", failed, packs)
          : failed + " out of " + packs + " pack(s) failed to download";
    }
    return I18n.exists("manageServer.resourcePack") ? I18n.get("manageServer.resourcePack") : "Server Resource Packs";
  }

  /** "<done> / <total> MB · <speed> · ~<time left>", the parts that are known. */
  public static String varuBoost$detail(long done, long total, double speed) {
    StringBuilder s = new StringBuilder(varuBoost$megabytes(done));
    if (total >= 0) s.append(" / ").append(varuBoost$megabytes(total));
    s.append(" MB");
    if (speed > 0) {
      s.append(" \u00b7 ");
      if (speed < 1_000_000) s.append(Math.round(speed / 1000)).append(" KB/s");
      else s.append(varuBoost$megabytes(speed)).append(" MB/s");
      if (total > done) {
        long seconds = (long) Math.ceil((total - done) / speed);
        s.append(" \u00b7 ~").append(seconds < 60 ? seconds + " s" : (seconds + 59) / 60 + " min");
      }
    }
    return s.toString();
  }

  public static String varuBoost$megabytes(double bytes) {
    double mb = bytes / 1_000_000;
    return mb < 10 ? String.format(Locale.ROOT, "%.1f", mb) : Long.toString(Math.round(mb));
  }

  public static int varuBoost$left(AtomicLongArray batch) {
    return batch.get(VARU) == 1 ? 31 : 10;
  }

  public static int varuBoost$width(Font font, AtomicLongArray batch, List<AtomicLongArray> requests) {
    int text = Math.max(font.width(varuBoost$title(batch)), font.width(WIDEST_DETAIL));
    return Math.max(160, text + varuBoost$left(batch) + 10);
  }

  /** Joining a server: no level yet, no overlay, and the connect or the reconfiguration screen up. */
  public static boolean varuBoost$joining(Minecraft minecraft) {
    return minecraft.level == null && minecraft.getOverlay() == null
        && (minecraft.screen instanceof ConnectScreen || minecraft.screen instanceof ServerReconfigScreen);
  }

  public static int varuBoost$color(int rgb, float alpha) {
    return Math.round(Math.min(1.0F, Math.max(0.0F, alpha)) * 255.0F) << 24 | rgb;
  }

  public static void varuBoost$draw(Minecraft minecraft, AtomicLongArray batch, List<AtomicLongArray> requests,
                                    GuiGraphicsExtractor g, Font font) {
    float alpha = Math.min(1.0F, Math.max(0.0F, Float.intBitsToFloat((int) batch.get(VISIBLE))));
    int width = varuBoost$width(font, batch, requests);
    int x = 0;
    int y = 0;
    float panel = 0.92F;
    if (varuBoost$joining(minecraft)) {
      x = (g.guiWidth() - width) / 2;
      y = g.guiHeight() / 2 + (minecraft.screen instanceof ServerReconfigScreen ? 40 : -32);
      panel = 0.85F;
    }
    g.fill(x, y, x + width, y + 32, varuBoost$color(0x0B0C10, alpha * panel));
    int border = varuBoost$color(0x24262D, alpha);
    g.fill(x, y, x + width, y + 1, border);
    g.fill(x, y + 31, x + width, y + 32, border);
    g.fill(x, y + 1, x + 1, y + 31, border);
    g.fill(x + width - 1, y + 1, x + width, y + 31, border);
    if (batch.get(VARU) == 1) varuBoost$mark(g, x + 9, y + 7, 2, varuBoost$color(0xFFFFFF, alpha * 0.92F));
    boolean failed = varuBoost$failed(batch);
    int left = x + varuBoost$left(batch);
    g.drawString(font, varuBoost$title(batch), left, y + 6, varuBoost$color(failed ? 0xE5484D : 0xE6E8EC, alpha));
    long done = varuBoost$done(requests);
    long total = varuBoost$total(requests);
    if (!failed) {
      double speed = Math.max(0.0, Double.longBitsToDouble(batch.get(SPEED)));
      g.drawString(font, varuBoost$detail(done, total, speed), left, y + 16, varuBoost$color(0x8B909A, alpha));
    }
    int right = x + width - 10;
    int span = right - left;
    g.fill(left, y + 27, right, y + 28, varuBoost$color(0x24262D, alpha));
    int bar = varuBoost$color(failed ? 0xE5484D : 0xD9DBE1, alpha);
    if (batch.get(DONE_AT) != 0 || total > 0) {
      double progress = batch.get(DONE_AT) != 0 ? 1.0 : Math.min(1.0, (double) done / total);
      g.fill(left, y + 27, left + (int) Math.round(span * progress), y + 28, bar);
    } else {
      int segment = span / 4;
      int from = left + Math.round((Util.getMillis() % 1500) / 1500.0F * (span - segment));
      g.fill(from, y + 27, from + segment, y + 28, bar);
    }
  }

  /** The launcher's mark: a "V" of two strokes, 9 units wide and 7 high, from its top left corner. */
  private static void varuBoost$mark(GuiGraphicsExtractor g, int x, int top, int scale, int color) {
    for (int row = 0; row < 7; row++) {
      int inset = row * 4 / 7;
      int left = x + inset * scale;
      int right = x + 9 * scale - inset * scale;
      int y = top + row * scale;
      g.fill(left, y, left + 2 * scale, y + scale, color);
      g.fill(right - 2 * scale, y, right, y + scale, color);
    }
  }
}
