# The compiler and linker flags Debian builds its packages with, from dpkg-buildflags, for the
# release tree (scripts/build package): fortified C library calls, the stack protector, format
# checks, read-only relocations and immediate binding (hardening=+all adds bind-now to Debian's
# defaults). They come before the build type's flags and the tree's own (ZELK_OPTIMISATION), which
# win where both set a level. The normal and sanitizer trees leave them off: their objects stay
# those the compiler cache shares, and the sanitizers bring checks of their own.
option(ZELK_DEBIAN_BUILD_FLAGS "Build with the flags of dpkg-buildflags (the Debian package)" OFF)
if(NOT ZELK_DEBIAN_BUILD_FLAGS)
  return()
endif()
if(TARVOLINE_SANITIZE)
  message(FATAL_ERROR "ZELK_DEBIAN_BUILD_FLAGS and TARVOLINE_SANITIZE exclude each other")
endif()
find_program(ZELK_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(zelk_debian_build_flag variable name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${ZELK_DPKG_BUILDFLAGS} --get ${name}
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${variable} "${flags}" PARENT_SCOPE)
endfunction()

zelk_debian_build_flag(debian_cppflags CPPFLAGS)
zelk_debian_build_flag(debian_cflags CFLAGS)
zelk_debian_build_flag(debian_cxxflags CXXFLAGS)
zelk_debian_build_flag(debian_ldflags LDFLAGS)
string(APPEND CMAKE_C_FLAGS " ${debian_cppflags} ${debian_cflags}")
string(APPEND CMAKE_CXX_FLAGS " ${debian_cppflags} ${debian_cxxflags}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${debian_ldflags}")
endforeach()
message(STATUS "Debian build flags: ${debian_cppflags} ${debian_cxxflags} | ${debian_ldflags}")
