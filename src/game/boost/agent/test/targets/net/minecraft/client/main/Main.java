package net.minecraft.client.main;

import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.OptionalLong;
import java.util.Set;
import java.util.UUID;
import java.util.concurrent.ConcurrentSkipListSet;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Function;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

import com.mojang.blaze3d.font.GlyphProvider;
import com.mojang.blaze3d.platform.NativeImage;
import net.minecraft.Util;
import net.minecraft.client.Minecraft;
import net.minecraft.client.gui.Font;
import net.minecraft.client.gui.GuiGraphicsExtractor;
import net.minecraft.client.gui.components.LogoRenderer;
import net.minecraft.client.gui.components.toasts.Toast;
import net.minecraft.client.gui.font.AllMissingGlyphProvider;
import net.minecraft.client.gui.font.CountingProvider;
import net.minecraft.client.gui.font.FontManager;
import net.minecraft.client.gui.font.FontSet;
import net.minecraft.client.gui.font.providers.BitmapProvider;
import net.minecraft.client.gui.font.providers.SpaceProvider;
import net.minecraft.client.gui.screens.ConnectScreen;
import net.minecraft.client.gui.screens.LoadingOverlay;
import net.minecraft.client.gui.screens.TitleScreen;
import net.minecraft.client.gui.screens.multiplayer.ServerReconfigScreen;
import net.minecraft.client.renderer.texture.MipmapGenerator;
import net.minecraft.client.renderer.texture.MipmapStrategy;
import net.minecraft.client.renderer.texture.SpriteContents;
import net.minecraft.client.renderer.texture.SpriteLoader;
import net.minecraft.client.renderer.texture.TextureAtlasSprite;
import net.minecraft.client.renderer.texture.Transparency;
import net.minecraft.client.resources.server.DownloadedPackSource;
import net.minecraft.server.packs.DownloadQueue;
import net.minecraft.server.packs.FilePackResources;
import net.minecraft.server.packs.PackType;
import net.minecraft.util.HttpUtil;
import net.minecraft.util.eventlog.JsonEventLog;

/** Synthetic game: drives the edited classes and prints what they did, one "key=value" per line. */
public class Main {
  static final class Recorder extends GuiGraphicsExtractor {
    final List<String> calls = new ArrayList<>();

    @Override
    public int guiWidth() {
      return 320;
    }

    @Override
    public int guiHeight() {
      return 240;
    }

    @Override
    public void fill(int x0, int y0, int x1, int y1, int color) {
      calls.add("fill " + x0 + " " + y0 + " " + x1 + " " + y1 + " " + Integer.toHexString(color));
    }

    @Override
    public void blit(Object texture, int x, int y, int width, int height) {
      calls.add("blit " + texture);
    }

    @Override
    public void drawString(Font font, String text, int x, int y, int color) {
      calls.add("text " + x + " " + y + " " + Integer.toHexString(color) + " " + ascii(text));
    }
  }

  /** Non-ASCII characters escaped, so the output reads the same in any locale. */
  static String ascii(String s) {
    StringBuilder out = new StringBuilder();
    for (char c : s.toCharArray()) out.append(c < 128 ? String.valueOf(c) : String.format("\\u%04x", (int) c));
    return out.toString();
  }

  /** A zip pack whose entries aren't in name order, with a folder entry and a name the game refuses. */
  static void listPack(File file) throws IOException {
    try (ZipOutputStream zip = new ZipOutputStream(new FileOutputStream(file))) {
      for (String name : new String[] {"pack/assets/demo/textures/", "pack/assets/demo/textures/b.png",
               "pack/assets/demo/other/c.png", "pack/assets/demo/textures/a.png", "pack/assets/demo/textures/Bad Name.png",
               "pack/assets/demo/textures/sub/d.png", "assets/demo/textures/outside.png"}) {
        zip.putNextEntry(new ZipEntry(name));
        zip.closeEntry();
      }
    }
    FilePackResources pack = new FilePackResources(file, "pack");
    pack.listResources(PackType.CLIENT_RESOURCES, "demo", "textures", (id, resource) -> System.out.println("resource=" + id));
  }

  /** Providers in list order: exact bitmap and space ones, one that isn't exact, and the all-missing one. */
  static void fonts() {
    BitmapProvider bitmap = new BitmapProvider(new int[] {65, 66, 67}, 5.5F);
    SpaceProvider space = new SpaceProvider(new int[] {32}, 4.0F);
    CountingProvider custom = new CountingProvider(new int[] {67, 68, 69}, new int[] {67, 68}, 8.0F);
    AllMissingGlyphProvider missing = new AllMissingGlyphProvider();
    FontSet set = new FontSet();
    Set<GlyphProvider> used = new LinkedHashSet<>();
    List<GlyphProvider> picked = set.selectProviders(List.of(bitmap, space, custom, missing), used);
    System.out.println("fontsUsed=" + picked.size() + " " + used.size());
    for (int width : set.glyphsByWidth().keys()) {
      System.out.println("width " + width + "=" + Arrays.toString(set.glyphsByWidth().get(width).toIntArray()));
    }
    System.out.println("selectAsked=" + bitmap.asked + " " + space.asked + " " + custom.asked + " " + missing.asked);
    bitmap.asked = space.asked = custom.asked = 0;
    new FontManager().finalizeProviderLoading(List.of(new GlyphProvider.Conditional(bitmap),
        new GlyphProvider.Conditional(space), new GlyphProvider.Conditional(custom)), new GlyphProvider.Conditional(missing));
    System.out.println("preloadAsked=" + bitmap.asked + " " + space.asked + " " + custom.asked);
  }

  static NativeImage image(int width, int height, int... pixels) {
    NativeImage image = new NativeImage(width, height, false);
    for (int i = 0; i < pixels.length; i++) image.setPixel(i % width, i / width, pixels[i]);
    return image;
  }

  /** Every level of a few images under every strategy, as hex pixels. */
  static void mipmaps() {
    NativeImage grey = image(2, 2, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF);
    // Colours and alphas of every kind, on an odd width so edge pixels repeat.
    NativeImage mixed = image(5, 4,
        0xFFFF0000, 0x80FF0000, 0x00FFFFFF, 0xFF00FF00, 0x10203040,
        0xFF0000FF, 0x7F00FF00, 0x00000000, 0xFFFFFF00, 0xC0123456,
        0x40808080, 0xFF808080, 0x7F7F7F7F, 0x80808080, 0xFF010203,
        0xFFFEFDFC, 0x00ABCDEF, 0xFF00FFFF, 0x01FFFFFF, 0xFE000000);
    Transparency cutout = new Transparency(true, false);
    for (MipmapStrategy s : MipmapStrategy.values()) {
      for (NativeImage source : new NativeImage[] {grey, mixed}) {
        NativeImage[] levels = MipmapGenerator.generateMipLevels(null, new NativeImage[] {source}, 3, s, 0.5F, cutout);
        StringBuilder line = new StringBuilder("mip " + s + " " + source.getWidth() + "x" + source.getHeight() + ":");
        for (int l = 1; l < levels.length; l++) {
          line.append(" [").append(levels[l].getWidth()).append('x').append(levels[l].getHeight());
          for (int y = 0; y < levels[l].getHeight(); y++) {
            for (int x = 0; x < levels[l].getWidth(); x++) line.append(' ').append(Integer.toHexString(levels[l].getPixel(x, y)));
          }
          line.append(']');
        }
        System.out.println(line);
      }
    }
    System.out.println("mipBlends=" + MipmapGenerator.blends);
  }

  /** Sprites of several sizes (two of the same) get their mip level raised; which thread ran each, in start order. */
  static void sprites() {
    List<TextureAtlasSprite> sprites = new ArrayList<>();
    String[] names = {"a", "b", "c", "d", "e"};
    int[][] sizes = {{16, 16}, {64, 64}, {32, 16}, {64, 64}, {8, 8}};
    for (int i = 0; i < names.length; i++) sprites.add(new TextureAtlasSprite(new SpriteContents(names[i], sizes[i][0], sizes[i][1])));
    new SpriteLoader().prepareMipLevels(sprites, 4);
    StringBuilder order = new StringBuilder("mipOrder=");
    boolean offCaller = false;
    for (String r : SpriteContents.RAISED) {
      String[] parts = r.split(" ", 3);
      order.append(parts[0]);
      offCaller |= !parts[2].equals(Thread.currentThread().getName());
      if (!parts[1].equals("4")) System.out.println("wrong level: " + r);
    }
    System.out.println(order);
    System.out.println("mipOffCaller=" + offCaller);
  }

  static boolean await(CountDownLatch latch) {
    try {
      return latch.await(10, TimeUnit.SECONDS);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      return false;
    }
  }

  static Map<UUID, DownloadQueue.DownloadRequest> requests(int n, Function<Integer, Path> fetch) {
    Map<UUID, DownloadQueue.DownloadRequest> out = new LinkedHashMap<>();
    for (int i = 0; i < n; i++) {
      int k = i;
      out.put(new UUID(0, i), new DownloadQueue.DownloadRequest(config -> fetch.apply(k)));
    }
    return out;
  }

  /** Batches of server pack downloads: who runs them, what comes back, failures and an interrupted wait. */
  static void downloads() {
    JsonEventLog<DownloadQueue.LogEntry> log = new JsonEventLog<>();
    DownloadQueue queue = new DownloadQueue(log);
    DownloadQueue.BatchConfig config = new DownloadQueue.BatchConfig("test");
    String caller = Thread.currentThread().getName();
    // Off the calling thread the first four requests wait for each other,
    // so four threads must take part.
    CountDownLatch four = new CountDownLatch(4);
    Set<String> threads = new ConcurrentSkipListSet<>();
    DownloadQueue.BatchResult six = queue.download(config, requests(6, k -> {
      String name = Thread.currentThread().getName();
      threads.add(name.equals(caller) ? "caller" : name);
      if (!name.equals(caller)) {
        four.countDown();
        await(four);
      }
      return k == 5 ? null : Path.of("pack" + k);
    }));
    System.out.println("downloadThreads=" + String.join(",", threads));
    System.out.println("downloadResult=" + six.downloaded().size() + " " + six.failed().size() + " "
        + six.failed().getClass().getSimpleName());
    System.out.println("eventLog=" + log.written.size() + " overlapped=" + log.overlapped);

    String[] single = new String[1];
    queue.download(config, requests(1, k -> {
      single[0] = Thread.currentThread().getName().equals(caller) ? "caller" : Thread.currentThread().getName();
      return Path.of("one");
    }));
    System.out.println("singleDownload=" + single[0]);

    AtomicInteger others = new AtomicInteger();
    try {
      queue.download(config, requests(3, k -> {
        if (k == 1) throw new IllegalStateException("boom");
        others.incrementAndGet();
        return Path.of("pack" + k);
      }));
      System.out.println("thrown=none");
    } catch (IllegalStateException e) {
      System.out.println("thrown=" + e.getMessage() + " others=" + others.get());
    }

    if (!threads.contains("Pack download #1")) return;
    // Interrupted while waiting: the downloads are interrupted, the wait
    // goes on, and the caller keeps its interrupt.
    CountDownLatch started = new CountDownLatch(3);
    CountDownLatch never = new CountDownLatch(1);
    AtomicInteger interrupted = new AtomicInteger();
    Thread main = Thread.currentThread();
    Thread helper = new Thread(() -> {
      if (await(started)) main.interrupt();
    });
    helper.start();
    queue.download(config, requests(3, k -> {
      started.countDown();
      try {
        never.await(10, TimeUnit.SECONDS);
      } catch (InterruptedException e) {
        interrupted.incrementAndGet();
      }
      return Path.of("pack" + k);
    }));
    System.out.println("interruptedDownloads=" + interrupted.get() + " callerInterrupted=" + Thread.interrupted());
  }

  static void tick(long ms) {
    Util.nanos += ms * 1_000_000L;
  }

  static void printToast(String name, Toast toast, Minecraft mc) {
    Recorder g = new Recorder();
    toast.extractRenderState(g, mc.font, 0L);
    System.out.println(name + " " + toast.getWantedVisibility() + " width " + toast.width());
    for (String c : g.calls) System.out.println(name + " " + c);
  }

  /** The progress toast over a few batches, on the game's clock. */
  static void toasts() throws InterruptedException {
    Minecraft mc = new Minecraft();
    DownloadedPackSource source = new DownloadedPackSource(mc);
    List<Toast> toasts = mc.getToastManager().toasts;

    HttpUtil.DownloadProgressListener quick = source.notifier(1);
    System.out.println("listener=" + quick);
    quick.requestStart();
    quick.downloadStart(OptionalLong.of(1000));
    tick(100);
    quick.downloadedBytes(1000);
    quick.requestFinished(true);
    mc.runTasks();
    System.out.println("quickToasts=" + toasts.size());

    HttpUtil.DownloadProgressListener failing = source.notifier(2);
    failing.requestStart();
    failing.downloadStart(OptionalLong.empty());
    failing.requestFinished(false);
    failing.requestStart();
    failing.downloadStart(OptionalLong.of(10));
    failing.downloadedBytes(10);
    failing.requestFinished(true);
    System.out.println("failedToastsBeforeMainThread=" + toasts.size());
    mc.runTasks();
    System.out.println("failedToasts=" + toasts.size());
    if (!toasts.isEmpty()) {
      Toast failed = toasts.remove(0);
      System.out.println("toast=" + failed + " " + failed.equals(failed) + " " + (failed.hashCode() == System.identityHashCode(failed)));
      printToast("failed", failed, mc);
      tick(4999);
      System.out.println("failedAfter4999=" + failed.getWantedVisibility());
      tick(1);
      System.out.println("failedAfter5000=" + failed.getWantedVisibility());
    }

    // Two packs of 5 MB, one started on another thread.
    HttpUtil.DownloadProgressListener progress = source.notifier(2);
    progress.requestStart();
    progress.downloadStart(OptionalLong.of(5_000_000));
    Thread other = new Thread(() -> {
      progress.requestStart();
      progress.downloadStart(OptionalLong.of(5_000_000));
      progress.downloadedBytes(500_000);
    });
    other.start();
    other.join();
    tick(299);
    progress.downloadedBytes(600_000);
    mc.runTasks();
    System.out.println("progressToastsAt299=" + toasts.size());
    tick(1);
    progress.downloadedBytes(700_000);
    mc.runTasks();
    System.out.println("progressToasts=" + toasts.size());
    if (toasts.isEmpty()) return;
    Toast toast = toasts.get(0);
    tick(700);
    toast.update(mc.getToastManager(), 0L);
    progress.downloadedBytes(2_000_000);
    tick(100);
    toast.update(mc.getToastManager(), 0L);
    printToast("progress", toast, mc);
    tick(900);
    progress.downloadedBytes(2_700_000);
    toast.update(mc.getToastManager(), 0L);
    printToast("smoothed", toast, mc);

    // Joining a server: a card in the middle of the screen, the toast itself at 0, 0.
    mc.screen = new ConnectScreen();
    System.out.println("cardAt=" + toast.xPos(320, 1.0F) + " " + toast.yPos(2));
    printToast("connect", toast, mc);
    mc.screen = new ServerReconfigScreen();
    printToast("reconfig", toast, mc);
    mc.screen = null;
    System.out.println("cornerAt=" + toast.xPos(320, 1.0F) + " " + toast.yPos(2));

    // Two packs of unknown size.
    toasts.clear();
    HttpUtil.DownloadProgressListener unknown = source.notifier(2);
    unknown.requestStart();
    unknown.downloadStart(OptionalLong.empty());
    Thread second = new Thread(() -> {
      unknown.requestStart();
      unknown.downloadStart(OptionalLong.empty());
      unknown.downloadedBytes(200_000);
    });
    second.start();
    second.join();
    tick(1000);
    unknown.downloadedBytes(300_000);
    mc.runTasks();
    toasts.get(0).update(mc.getToastManager(), 0L);
    printToast("unknown", toasts.get(0), mc);

    // One large pack: whole megabytes past 10, the time left in minutes.
    toasts.clear();
    HttpUtil.DownloadProgressListener large = source.notifier(1);
    large.requestStart();
    large.downloadStart(OptionalLong.of(200_000_000));
    tick(1000);
    large.downloadedBytes(1_500_000);
    mc.runTasks();
    toasts.get(0).update(mc.getToastManager(), 0L);
    printToast("large", toasts.get(0), mc);
  }

  public static void main(String[] args) throws IOException, InterruptedException {
    Minecraft mc = new Minecraft();
    LoadingOverlay overlay = new LoadingOverlay(mc, true, 0.5F);
    overlay.start(10_000L);
    overlay.loaded = true;
    overlay.now = 10_100L;
    System.out.println("readyToFadeOut=" + overlay.isReadyToFadeOut());
    overlay.fadeOutAt(10_100L);
    overlay.now = 10_300L;
    Recorder g = new Recorder();
    overlay.extractRenderState(g, 0, 0, 0.0F);
    System.out.println("overlayClosed=" + (mc.overlayChanges > 0));
    System.out.println("blits=" + g.calls.stream().filter(c -> c.startsWith("blit")).count());
    System.out.println("background=" + g.calls.get(0));
    g.calls.stream().filter(c -> c.startsWith("fill")).skip(1).forEach(c -> System.out.println("bar=" + c));

    TitleScreen title = new TitleScreen(true, new LogoRenderer());
    System.out.println("titleFades=" + title.fades());
    title.extractRenderState(g, 0, 0, 0.0F);
    title.extractRenderState(g, 0, 0, 0.0F);
    listPack(new File(args[1], "pack.zip"));
    fonts();
    mipmaps();
    sprites();
    downloads();
    toasts();
    System.out.println("done");
  }
}
