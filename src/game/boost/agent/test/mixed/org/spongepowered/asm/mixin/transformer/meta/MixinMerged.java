package org.spongepowered.asm.mixin.transformer.meta;

import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;

/** Synthetic: the marker Mixin leaves on the methods it merged into a class. */
@Retention(RetentionPolicy.CLASS)
public @interface MixinMerged {
  String mixin();
}
