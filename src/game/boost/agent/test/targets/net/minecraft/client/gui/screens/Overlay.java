package net.minecraft.client.gui.screens;

/** Synthetic: the base of the loading screen. */
public abstract class Overlay {}
