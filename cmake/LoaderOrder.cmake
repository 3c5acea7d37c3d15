# At each start the dynamic loader binds every symbol of every library by
# walking the loaded libraries in order until one defines it: the
# executable, the libraries it names in the order it names them, then
# theirs. Left to the linker, the launcher names its own libraries (libcurl,
# libarchive, GnuTLS, ...) first and WebKitGTK's dozens come after, so most
# bindings walk past all of them: the loader's work at start is about twice
# a bare WebKitGTK program's. Named in the order of cmake/loader_order.txt
# (the libraries most bindings end in first, from scripts/loader_order), it
# is below a bare WebKitGTK program's.
#   varu_loader_order(<target>)
function(varu_loader_order target)
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/loader_order.txt entries REGEX "^[^#]")
  set(dirs ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES} /lib/${CMAKE_LIBRARY_ARCHITECTURE}
           /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  set(names "")
  foreach(name IN LISTS entries)
    # Only what this system has: a library another system lacks is left to
    # the linker's order.
    foreach(dir IN LISTS dirs)
      if(EXISTS ${dir}/${name})
        list(APPEND names "-l:${name}")
        break()
      endif()
    endforeach()
  endforeach()
  if(NOT names)
    message(STATUS "${target}: none of cmake/loader_order.txt's libraries found; the linker's order stays")
    return()
  endif()
  list(JOIN names " " libraries)
  # Before the objects, and named whether or not the executable calls them
  # itself: they are loaded anyway, this only fixes their order.
  target_link_options(${target} PRIVATE "SHELL:-Wl,--push-state,--no-as-needed ${libraries} -Wl,--pop-state")
endfunction()
