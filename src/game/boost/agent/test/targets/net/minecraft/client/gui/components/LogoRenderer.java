package net.minecraft.client.gui.components;

/** Synthetic: handed to the title screen. */
public class LogoRenderer {}
