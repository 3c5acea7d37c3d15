package net.minecraft.client.main;

import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

import com.mojang.blaze3d.font.GlyphProvider;
import com.mojang.blaze3d.platform.NativeImage;
import net.minecraft.client.Minecraft;
import net.minecraft.client.gui.GuiGraphicsExtractor;
import net.minecraft.client.gui.components.LogoRenderer;
import net.minecraft.client.gui.font.AllMissingGlyphProvider;
import net.minecraft.client.gui.font.CountingProvider;
import net.minecraft.client.gui.font.FontManager;
import net.minecraft.client.gui.font.FontSet;
import net.minecraft.client.gui.font.providers.BitmapProvider;
import net.minecraft.client.gui.font.providers.SpaceProvider;
import net.minecraft.client.gui.screens.LoadingOverlay;
import net.minecraft.client.gui.screens.TitleScreen;
import net.minecraft.client.renderer.texture.MipmapGenerator;
import net.minecraft.client.renderer.texture.MipmapStrategy;
import net.minecraft.client.renderer.texture.SpriteContents;
import net.minecraft.client.renderer.texture.SpriteLoader;
import net.minecraft.client.renderer.texture.TextureAtlasSprite;
import net.minecraft.client.renderer.texture.Transparency;
import net.minecraft.server.packs.FilePackResources;
import net.minecraft.server.packs.PackType;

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

  public static void main(String[] args) throws IOException {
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
    System.out.println("done");
  }
}
