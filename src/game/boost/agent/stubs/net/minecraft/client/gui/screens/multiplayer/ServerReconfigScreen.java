package net.minecraft.client.gui.screens.multiplayer;

import net.minecraft.client.gui.screens.Screen;

/** Compile-time stand-in for the screen shown while a server reconfigures the client. */
public class ServerReconfigScreen extends Screen {}
