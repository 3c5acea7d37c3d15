package net.minecraft.client.gui.screens;

/** Compile-time stand-in for an overlay of the game. */
public abstract class Overlay {}
