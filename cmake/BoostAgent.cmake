# The Boost agent: Java sources under src/game/boost/agent compiled with
# javac --release 17 against Debian's ASM and our compile-only stubs of the
# game, ASM moved under the agent's package by a small tool of ours, packed
# into a reproducible jar and embedded into varu_game. Every step names its
# inputs, so javac runs again only when a Java source changes.
#
# With tests on, also builds the test variant of the jar (accepting the
# fingerprints of the synthetic game classes under agent/test) and the
# synthetic client jars the JVM tests run.
find_program(JAVAC_PROGRAM javac REQUIRED)
find_program(JAVA_PROGRAM java REQUIRED)
find_program(JAR_PROGRAM jar REQUIRED)
foreach(lib asm asm-tree asm-commons)
  find_file(ASM_JAR_${lib} ${lib}.jar PATHS /usr/share/java NO_DEFAULT_PATH REQUIRED)
  list(APPEND asm_jars ${ASM_JAR_${lib}})
endforeach()
string(REPLACE ";" ":" asm_path "${asm_jars}")

set(agent_src ${PROJECT_SOURCE_DIR}/src/game/boost/agent)
set(agent_out ${CMAKE_BINARY_DIR}/boost)
set(javac_flags --release 17 -encoding UTF-8 -nowarn -implicit:none)

file(GLOB_RECURSE agent_java CONFIGURE_DEPENDS ${agent_src}/java/*.java)
file(GLOB_RECURSE agent_stubs CONFIGURE_DEPENDS ${agent_src}/stubs/*.java)

# javac of a set of sources into a fresh folder, with a stamp as the output.
function(boost_javac name out_dir classpath)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${agent_out}/${name}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${out_dir}
    COMMAND ${JAVAC_PROGRAM} ${javac_flags} -d ${out_dir} -cp "${classpath}" ${ARG_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch ${agent_out}/${name}.stamp
    DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
    COMMENT "Compiling the Boost agent's ${name}"
    VERBATIM)
endfunction()

boost_javac(tools ${agent_out}/tools "${asm_path}" SOURCES ${agent_src}/tools/PackJar.java)
boost_javac(stubs ${agent_out}/stubs "" SOURCES ${agent_stubs})
boost_javac(agent ${agent_out}/agent "${asm_path}:${agent_out}/stubs" SOURCES ${agent_java}
            DEPENDS ${agent_out}/stubs.stamp)

# PackJar out.jar classes keep-prefix sources license premain relocated asm... [--cpp file symbol]
set(pack_args dev/varu/ ${agent_src}/java ${agent_src}/LICENSE_tovrin dev.varu.boost.Agent dev/varu/boost/shaded/
    ${asm_jars})
set(agent_jar ${agent_out}/varu-boost.jar)
set(agent_cpp ${agent_out}/boost_agent_jar.cpp)
add_custom_command(
  OUTPUT ${agent_jar} ${agent_cpp}
  COMMAND ${JAVA_PROGRAM} -cp "${agent_out}/tools:${asm_path}" PackJar ${agent_jar} ${agent_out}/agent ${pack_args}
          --cpp ${agent_cpp} varu_boost_agent_jar
  DEPENDS ${agent_out}/tools.stamp ${agent_out}/agent.stamp ${agent_src}/LICENSE_tovrin
  COMMENT "Packing the Boost agent's jar"
  VERBATIM)
target_sources(varu_game PRIVATE ${agent_cpp})

if(VARU_BUILD_TESTS)
  # Synthetic game classes, shaped like the classes the edits name, compiled
  # against the stubs; "differ" and "mixed" are variants of some of them.
  file(GLOB_RECURSE target_java CONFIGURE_DEPENDS ${agent_src}/test/targets/*.java)
  # A variant of a synthetic class: its source with each "from" replaced by
  # its "to" (written only when it changes, so javac doesn't rerun). "<semi>"
  # stands for a semicolon, which would split the list of pairs.
  function(boost_variant variant file)
    set(in ${agent_src}/test/targets/${file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
    file(READ ${in} text)
    set(pairs ${ARGN})
    while(pairs)
      list(POP_FRONT pairs from to)
      string(REPLACE "<semi>" ";" from "${from}")
      string(REPLACE "<semi>" ";" to "${to}")
      string(FIND "${text}" "${from}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "boost_variant: no `${from}` in ${file}")
      endif()
      string(REPLACE "${from}" "${to}" text "${text}")
    endwhile()
    set(out ${agent_out}/variants/${variant}/${file})
    file(WRITE ${out}.new "${text}")
    configure_file(${out}.new ${out} COPYONLY)
    set_property(GLOBAL APPEND PROPERTY boost_${variant}_java ${out})
  endfunction()
  set(overlay net/minecraft/client/gui/screens/LoadingOverlay.java)
  set(title net/minecraft/client/gui/screens/TitleScreen.java)
  set(merged "@org.spongepowered.asm.mixin.transformer.meta.MixinMerged")
  # differ: a minimum time other than the game's; a colour function that
  # rounds otherwise; a download body that logs otherwise.
  boost_variant(differ ${overlay} "now - fadeInStart >= 1000L" "now - fadeInStart >= 2000L")
  boost_variant(differ net/minecraft/client/renderer/texture/MipmapGenerator.java "srgb((sum + 2) / 4)" "srgb((sum + 1) / 4)")
  boost_variant(differ net/minecraft/server/packs/DownloadQueue.java "new LogEntry(id, path != null)" "new LogEntry(id, true)")
  # mixed: Steward's mixin on the loading screen, a mod's on the title screen.
  boost_variant(mixed ${overlay} "  public boolean isReadyToFadeOut()"
                "  ${merged}(mixin = \"dev.varu.steward.mixin.LoadingOverlayMixin\")\n  public boolean isReadyToFadeOut()")
  boost_variant(mixed ${title} "  public TitleScreen(boolean"
                "  ${merged}(mixin = \"com.example.mods.mixin.TitleScreenMixin\")\n  public TitleScreen(boolean")
  # Steward's mixin moves the sprites' loop into a MixinExtras bridge.
  boost_variant(mixed net/minecraft/client/renderer/texture/SpriteLoader.java
                "sprites.forEach(sprite" "mixinextras$bridge$forEach$0(sprites, sprite"
                "  public void prepareMipLevels("
                "  ${merged}(mixin = \"dev.varu.steward.mixin.SpriteLoaderMixin\")\n  private static void mixinextras$bridge$forEach$0(Collection<TextureAtlasSprite> sprites, java.util.function.Consumer<TextureAtlasSprite> raise) {\n    sprites.forEach(raise)<semi>\n  }\n\n  public void prepareMipLevels(")
  get_property(differ_java GLOBAL PROPERTY boost_differ_java)
  get_property(mixed_java GLOBAL PROPERTY boost_mixed_java)
  file(GLOB_RECURSE mixed_support CONFIGURE_DEPENDS ${agent_src}/test/mixed/*.java)
  list(APPEND mixed_java ${mixed_support})
  file(GLOB_RECURSE mod_java CONFIGURE_DEPENDS ${agent_src}/test/mod/*.java)
  file(GLOB_RECURSE probe_java CONFIGURE_DEPENDS ${agent_src}/test/probe/*.java)
  boost_javac(targets ${agent_out}/targets "${agent_out}/stubs" SOURCES ${target_java} DEPENDS ${agent_out}/stubs.stamp)
  boost_javac(differ ${agent_out}/differ "${agent_out}/targets:${agent_out}/stubs" SOURCES ${differ_java}
              DEPENDS ${agent_out}/targets.stamp)
  boost_javac(mixed ${agent_out}/mixed "${agent_out}/targets:${agent_out}/stubs" SOURCES ${mixed_java}
              DEPENDS ${agent_out}/targets.stamp)
  boost_javac(mod ${agent_out}/mod "" SOURCES ${mod_java})

  # A client jar: the stubs, the synthetic classes over them, a variant's
  # classes over those, and version.json.
  function(boost_client_jar name)
    set(dir ${agent_out}/client-${name})
    set(overlays ${ARGN})
    set(copies)
    set(stamps ${agent_out}/stubs.stamp ${agent_out}/targets.stamp)
    foreach(o IN LISTS overlays)
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_directory ${agent_out}/${o} ${dir})
      list(APPEND stamps ${agent_out}/${o}.stamp)
    endforeach()
    add_custom_command(
      OUTPUT ${agent_out}/client-${name}.jar
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${agent_out}/stubs ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${agent_out}/targets ${dir}
      ${copies}
      COMMAND ${CMAKE_COMMAND} -E copy ${agent_src}/test/version.json ${dir}/version.json
      COMMAND ${CMAKE_COMMAND} -E rm -f ${agent_out}/client-${name}.jar
      COMMAND ${JAR_PROGRAM} --create --file ${agent_out}/client-${name}.jar -C ${dir} .
      DEPENDS ${stamps} ${agent_src}/test/version.json
      COMMENT "Packing the synthetic client jar ${name}"
      VERBATIM)
  endfunction()
  boost_client_jar(exact)
  boost_client_jar(differ differ)
  boost_client_jar(mixed mixed)
  add_custom_command(
    OUTPUT ${agent_out}/mod.jar
    COMMAND ${CMAKE_COMMAND} -E copy ${agent_src}/test/fabric.mod.json ${agent_out}/mod/fabric.mod.json
    COMMAND ${CMAKE_COMMAND} -E rm -f ${agent_out}/mod.jar
    COMMAND ${JAR_PROGRAM} --create --file ${agent_out}/mod.jar -C ${agent_out}/mod .
    DEPENDS ${agent_out}/mod.stamp ${agent_src}/test/fabric.mod.json
    VERBATIM)

  # The test variant's fingerprint lines: those the patches find in the
  # exact synthetic classes.
  set(test_prints ${agent_out}/test-fingerprints/dev/varu/boost/Fingerprints.java)
  add_custom_command(
    OUTPUT ${test_prints}
    COMMAND ${CMAKE_COMMAND} -DJAVA=${JAVA_PROGRAM} "-DCLASSPATH=${agent_out}/agent:${asm_path}"
            -DJAR=${agent_out}/client-exact.jar -DOUT=${test_prints} -P ${PROJECT_SOURCE_DIR}/cmake/BoostFingerprints.cmake
    DEPENDS ${agent_out}/agent.stamp ${agent_out}/client-exact.jar ${PROJECT_SOURCE_DIR}/cmake/BoostFingerprints.cmake
    COMMENT "Listing the synthetic classes' fingerprints"
    VERBATIM)
  set(test_agent_java ${agent_java})
  list(FILTER test_agent_java EXCLUDE REGEX "/Fingerprints\\.java$")
  boost_javac(agent-test ${agent_out}/agent-test "${asm_path}:${agent_out}/stubs" SOURCES ${test_agent_java} ${test_prints}
              DEPENDS ${agent_out}/stubs.stamp)
  set(test_jar ${agent_out}/varu-boost-test.jar)
  add_custom_command(
    OUTPUT ${test_jar}
    COMMAND ${JAVA_PROGRAM} -cp "${agent_out}/tools:${asm_path}" PackJar ${test_jar} ${agent_out}/agent-test ${pack_args}
    DEPENDS ${agent_out}/tools.stamp ${agent_out}/agent-test.stamp ${agent_src}/LICENSE_tovrin
    COMMENT "Packing the Boost agent's test jar"
    VERBATIM)
  # Byte-level probes of the agent's class-version handling, run against the
  # test jar's classes.
  boost_javac(probe ${agent_out}/probe "${agent_out}/agent-test" SOURCES ${probe_java} DEPENDS ${agent_out}/agent-test.stamp)

  add_custom_target(varu_boost_test_files DEPENDS ${test_jar} ${agent_out}/client-exact.jar ${agent_out}/client-differ.jar
                    ${agent_out}/client-mixed.jar ${agent_out}/mod.jar ${agent_out}/probe.stamp ${agent_jar})
  add_dependencies(varu_game_tests varu_boost_test_files)
  # On the one test that reads them: a path in a target's definitions would
  # keep ccache from reusing any of the target's objects across clones.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/game/boost/agent_jvm_test.cpp TARGET_DIRECTORY varu_game_tests
    PROPERTIES COMPILE_DEFINITIONS "VARU_BOOST_DIR=\"${agent_out}\";VARU_JAVA=\"${JAVA_PROGRAM}\"")
endif()
