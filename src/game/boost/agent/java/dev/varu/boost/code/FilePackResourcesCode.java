package dev.varu.boost.code;

import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

import dev.varu.tovrin.ZipIndex;
import net.minecraft.resources.Identifier;
import net.minecraft.server.packs.FilePackResources;
import net.minecraft.server.packs.PackResources;
import net.minecraft.server.packs.PackType;
import net.minecraft.server.packs.resources.IoSupplier;

/** Copied into zip packs: lists the resources below a path through the zip's sorted index. */
public final class FilePackResourcesCode {
  private FilePackResourcesCode() {}

  /** Hands every resource below the path to the output; gives none, which ends the game's own listing. */
  public static ZipFile varuBoost$listIndexed(ZipFile zip, FilePackResources pack, PackType type, String namespace,
                                              String path, PackResources.ResourceOutput output) {
    if (zip == null) return null;
    String root = pack.addPrefix(type.getDirectory() + "/" + namespace + "/");
    for (ZipEntry entry : ZipIndex.cached(zip).startingWith(root + path + "/")) {
      String name = entry.getName().substring(root.length());
      Identifier id = Identifier.tryBuild(namespace, name);
      if (id != null) {
        output.accept(id, IoSupplier.create(zip, entry));
      } else {
        FilePackResources.LOGGER.warn("Invalid path in datapack: {}:{}, ignoring", namespace, name);
      }
    }
    return null;
  }
}
