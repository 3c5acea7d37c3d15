package net.minecraft.server.packs;

import java.io.File;
import java.io.IOException;
import java.util.Enumeration;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

import net.minecraft.resources.Identifier;
import net.minecraft.server.packs.resources.IoSupplier;
import org.slf4j.Logger;

/** Synthetic: shaped like the game's zip pack where the edit touches it; lists by scanning every entry. */
public class FilePackResources implements PackResources {
  private static final Logger LOGGER = new PrintLogger();
  private final SharedZipFileAccess zipFileAccess;
  private final String prefix;

  public FilePackResources(File file, String prefix) {
    this.zipFileAccess = new SharedZipFileAccess(file);
    this.prefix = prefix;
  }

  private String addPrefix(String path) {
    return prefix.isEmpty() ? path : prefix + "/" + path;
  }

  public void listResources(PackType type, String namespace, String path, PackResources.ResourceOutput output) {
    ZipFile zip = this.zipFileAccess.getOrCreateZipFile();
    if (zip == null) return;
    String root = addPrefix(type.getDirectory() + "/" + namespace + "/");
    String start = root + path + "/";
    System.out.println("zipScan");
    Enumeration<? extends ZipEntry> entries = zip.entries();
    while (entries.hasMoreElements()) {
      ZipEntry entry = entries.nextElement();
      if (entry.isDirectory() || !entry.getName().startsWith(start)) continue;
      String name = entry.getName().substring(root.length());
      Identifier id = Identifier.tryBuild(namespace, name);
      if (id == null) LOGGER.warn("Invalid path in datapack: {}:{}, ignoring", namespace, name);
      else output.accept(id, IoSupplier.create(zip, entry));
    }
  }

  static final class SharedZipFileAccess {
    private final File file;
    private ZipFile zip;

    SharedZipFileAccess(File file) {
      this.file = file;
    }

    ZipFile getOrCreateZipFile() {
      if (zip == null) {
        try {
          zip = new ZipFile(file);
        } catch (IOException e) {
          return null;
        }
      }
      return zip;
    }
  }

  static final class PrintLogger implements Logger {
    @Override
    public void warn(String format, Object a, Object b) {
      System.out.println("log=" + format.replaceFirst("\\{\\}", String.valueOf(a)).replaceFirst("\\{\\}", String.valueOf(b)));
    }
  }
}
