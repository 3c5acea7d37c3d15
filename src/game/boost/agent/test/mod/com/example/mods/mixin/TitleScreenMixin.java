package com.example.mods.mixin;

/** Synthetic: the mixin class of a mod, found through its jar's fabric.mod.json. */
public class TitleScreenMixin {}
