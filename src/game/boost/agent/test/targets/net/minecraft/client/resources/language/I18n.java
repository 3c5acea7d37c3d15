package net.minecraft.client.resources.language;

import java.util.HashMap;
import java.util.Map;

/** Synthetic: the translations the test gives. */
public class I18n {
  public static final Map<String, String> TEXTS = new HashMap<>();

  public static boolean exists(String key) {
    return TEXTS.containsKey(key);
  }

  public static String get(String key, Object... args) {
    return String.format(TEXTS.getOrDefault(key, key), args);
  }
}
