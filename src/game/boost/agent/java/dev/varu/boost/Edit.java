package dev.varu.boost;

import org.objectweb.asm.tree.ClassNode;

/** One change a plan makes to the class at hand. */
@FunctionalInterface
interface Edit {
  void apply(ClassNode target) throws Skip;
}
