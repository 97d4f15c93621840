# The installed suite, machine-wide (`cmake --install`, and the Debian package that cpack builds
# from it): every part named in packaging/layout under the shared data folder /opt, where the
# programs look for each other when TARVOLINE_SHARED_DATA_DIR is not set; links in <prefix>/bin
# for the commands users and installers call; the desktop application's menu entry, URL-scheme
# handler and icon under <prefix>/share. scripts/install lays out the same tree for one user from
# the same file.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix of the commands and desktop files" FORCE)
endif()
set(ZELK_SHARED_DATA_ROOT /opt)
set(ZELK_DESKTOP_ID com.tarvoline.TarvolineActivationManager)
set(ZELK_PACKAGE_NAME tarvoline)
set(staging ${CMAKE_BINARY_DIR}/packaging)

file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/layout layout_lines REGEX "^[^#]")
foreach(line IN LISTS layout_lines)
  string(REPLACE "|" ";" fields "${line}")
  list(GET fields 0 target)
  list(GET fields 2 place)
  list(GET fields 3 command)
  cmake_path(GET place PARENT_PATH folder)
  cmake_path(GET place FILENAME name)
  set(installed "${ZELK_SHARED_DATA_ROOT}/${place}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION "${ZELK_SHARED_DATA_ROOT}/${folder}" RENAME "${name}"
            COMPONENT suite)
  else()
    install(FILES $<TARGET_FILE:${target}> DESTINATION "${ZELK_SHARED_DATA_ROOT}/${folder}" RENAME "${name}"
            COMPONENT suite)
  endif()
  # The files are renamed on the way, which install(TARGETS) cannot do, so its stripping does not
  # apply: strip what `--strip` (and the package) asks for here.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}${installed}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT suite)
  if(command)
    file(MAKE_DIRECTORY ${staging}/commands)
    file(CREATE_LINK "${installed}" ${staging}/commands/${command} SYMBOLIC)
    install(FILES ${staging}/commands/${command} DESTINATION bin COMPONENT suite)
    # Its manual page, compressed without a time stamp.
    file(COPY ${CMAKE_SOURCE_DIR}/packaging/man/${command}.1 DESTINATION ${staging}/man)
    execute_process(COMMAND gzip -9nf ${staging}/man/${command}.1 COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${staging}/man/${command}.1.gz DESTINATION share/man/man1 COMPONENT suite)
  endif()
  if(target STREQUAL "tarvoline-rirovivoza-vadedar")
    set(PROGRAM "${installed}")
  endif()
endforeach()

# The desktop entries name the installed application (a place without blanks, see the layout).
foreach(entry ${ZELK_DESKTOP_ID}.desktop ${ZELK_DESKTOP_ID}.UrlHandler.desktop)
  configure_file(${CMAKE_SOURCE_DIR}/gui/desktop/${entry}.in ${staging}/applications/${entry} @ONLY)
  install(FILES ${staging}/applications/${entry} DESTINATION share/applications
          COMPONENT suite)
endforeach()
# Installed in place (no DESTDIR, no package): the desktop database learns of the URL-scheme
# handler at once, as the package's post-install does.
install(CODE "if(NOT \"\$ENV{DESTDIR}\")
  execute_process(COMMAND update-desktop-database -q \"\${CMAKE_INSTALL_PREFIX}/share/applications\")
endif()" COMPONENT suite)
install(FILES ${CMAKE_SOURCE_DIR}/gui/resources/images/TarvolineActivationManager.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${ZELK_DESKTOP_ID}.svg
        COMPONENT suite)

# What a Debian package carries besides: its copyright, its changelog (compressed without a
# time stamp) and the lintian overrides.
set(doc share/doc/${ZELK_PACKAGE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${doc} COMPONENT suite)
file(READ ${CMAKE_SOURCE_DIR}/packaging/changelog.in changelog_template)
string(CONFIGURE "${changelog_template}" changelog @ONLY)
file(WRITE ${staging}/changelog "${changelog}")
execute_process(COMMAND gzip -9nkf ${staging}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${staging}/changelog.gz DESTINATION ${doc} RENAME changelog.gz COMPONENT suite)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION share/lintian/overrides RENAME ${ZELK_PACKAGE_NAME} COMPONENT suite)

# The Debian package: tarvoline_<version>_<architecture>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZELK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The commands and desktop files go below /usr whatever prefix the tree installs to.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VENDOR "Tarvoline")
set(CPACK_PACKAGE_CONTACT "Tarvoline <support@tarvoline.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Account service and online content for Tarvoline's audio applications")
set(CPACK_PACKAGE_DESCRIPTION "A background engine signs the user in through the system browser
and serves hub content, MIDI remote scripts, update checks, tickets and
the user profile to host applications. With the two bundles hosts load,
the desktop application and the installers' update helper.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What is loaded or started at run time, which shlibdeps cannot see: libcurl, libsecret and
# libcrypto (in libssl3; the programs open them on first use), the QML modules the pages import,
# Qt's X11 platform plugin, the SVG image plugin and xdg-open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libsecret-1-0, libssl3, qml6-module-qtqml, qml6-module-qtquick, \
qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, \
qml6-module-qtquick-window, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, qt6-qpa-plugins, libqt6svg6, xdg-utils")
# The Japanese and Chinese translations need a font with their characters; Work Sans, which the
# program carries, has none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package made from this tree's programs, checked with lintian and run from a temporary root
# (a release tree of its own would cost the test a whole build). One package test is enough: none
# in the sanitizer tree.
if(TARVOLINE_BUILD_TESTS AND NOT TARVOLINE_SANITIZE)
  add_test(NAME package COMMAND ${CMAKE_SOURCE_DIR}/packaging/package-test ${CMAKE_BINARY_DIR})
  set_tests_properties(package PROPERTIES LABELS package TIMEOUT 2400)
endif()
