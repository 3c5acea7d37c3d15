package dev.varu.boost;

import java.util.ArrayList;
import java.util.List;

/** The features and patches of the agent, in their fixed order, and the versions they are for. */
final class Patches {
  private Patches() {}

  static final List<String> FEATURES =
      List.of("loading-screen", "title-fade", "mipmaps", "fonts", "zip-index", "pack-download", "ready");

  static final String OWNER = "varu-boost";

  /** Every patch, in patch order. */
  static List<Patch> all() {
    List<Patch> out = new ArrayList<>();
    out.addAll(LoadingOverlayPatches.create());
    out.addAll(TitleScreenPatches.create());
    out.addAll(MipmapPatches.create());
    out.addAll(FontPatches.create());
    out.addAll(ZipIndexPatches.create());
    out.addAll(PackDownloadPatches.create());
    return out;
  }

  /** The patches for a Minecraft version: all of them from 26.1 on, none before or when unknown. */
  static List<Patch> forVersion(String mc) {
    return supported(mc) ? all() : List.of();
  }

  /** "<major>.<minor>" read from the start of the text: 26.1 and newer. */
  static boolean supported(String mc) {
    if (mc == null) return false;
    int dot = mc.indexOf('.');
    if (dot <= 0) return false;
    int end = dot + 1;
    while (end < mc.length() && Character.isDigit(mc.charAt(end)) && mc.charAt(end) < 128) end++;
    try {
      long major = Long.parseLong(mc.substring(0, dot));
      if (end == dot + 1) return false;
      long minor = Long.parseLong(mc.substring(dot + 1, end));
      return major > 26 || (major == 26 && minor >= 1);
    } catch (NumberFormatException e) {
      return false;
    }
  }
}
