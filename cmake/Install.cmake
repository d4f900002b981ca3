# What `cmake --install` puts under the prefix, and the Debian package made from it by CPack
# (scripts/package.sh). Only the program and its helper programs are installed; tests and
# benchmarks never are. Files of the desktop are named after VOPA_APP_ID.
include(GNUInstallDirs)

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/vopa-live)
set(_gen ${PROJECT_BINARY_DIR}/packaging)
set(VOPA_PACKAGE_MAINTAINER "VOPA-Live developers <vopa-live@qdlm.be>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

# Dates honour SOURCE_DATE_EPOCH, so a package can be rebuilt bit for bit.
string(TIMESTAMP VOPA_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VOPA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(_installed_programs vopa-live vopa-tool vopa-io-sim make-demo-station)
install(TARGETS ${_installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Relocations resolved at start and then made read-only, as Debian builds its programs (only
# the link step changes, so the compiled objects stay shared with the other builds).
foreach(_program ${_installed_programs})
  target_link_options(${_program} PRIVATE -Wl,-z,relro,-z,now)
endforeach()

# udev reads lib/udev/rules.d of the /usr prefix; another prefix needs the rule copied to
# /etc/udev/rules.d (README).
install(FILES ${_pkg}/udev/70-vopa-streamdeck.rules DESTINATION lib/udev/rules.d)

configure_file(${_pkg}/linux/vopa-live.desktop.in ${_gen}/${VOPA_APP_ID}.desktop @ONLY)
configure_file(${_pkg}/linux/vopa-live.metainfo.xml.in ${_gen}/${VOPA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_gen}/${VOPA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_gen}/${VOPA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icon: the drawing is the scalable SVG; the fixed sizes are rendered from it by rsvg-convert
# (librsvg2-bin). Without that tool only the SVG is installed.
install(FILES ${_pkg}/linux/vopa-live.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VOPA_APP_ID}.svg)
find_program(VOPA_RSVG_CONVERT rsvg-convert)
set(_generated)
if(VOPA_RSVG_CONVERT)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(_png ${_gen}/icons/${size}x${size}/${VOPA_APP_ID}.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}/icons/${size}x${size}
      COMMAND ${VOPA_RSVG_CONVERT} --width ${size} --height ${size} --output ${_png} ${_pkg}/linux/vopa-live.svg
      DEPENDS ${_pkg}/linux/vopa-live.svg VERBATIM)
    list(APPEND _generated ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(STATUS "rsvg-convert not found: only the SVG icon will be installed (apt-get install librsvg2-bin)")
endif()

# Manual pages and the Debian changelog, compressed as Debian wants them (no time stamp inside).
configure_file(${_pkg}/debian/changelog.in ${_gen}/changelog.Debian @ONLY)
set(_gzip_inputs ${_gen}/changelog.Debian)
foreach(page vopa-live vopa-tool vopa-io-sim make-demo-station)
  list(APPEND _gzip_inputs ${_pkg}/man/${page}.1)
endforeach()
foreach(input ${_gzip_inputs})
  get_filename_component(_name ${input} NAME)
  set(_gz ${_gen}/${_name}.gz)
  add_custom_command(OUTPUT ${_gz}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${input} ${_gz}
    DEPENDS ${input} VERBATIM)
  list(APPEND _generated ${_gz})
  if(_name MATCHES "\\.1$")
    install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${_gz} DESTINATION ${_docdir})
  endif()
endforeach()
install(FILES ${_pkg}/debian/copyright DESTINATION ${_docdir})
# Lintian tags that stay, each with the reason it is accepted.
install(FILES ${_pkg}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vopa-live)
add_custom_target(vopa_install_data ALL DEPENDS ${_generated})

# ---- Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vopa-live)
set(CPACK_PACKAGE_VENDOR "VOPA-Live developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live radio presentation with players and jingle pads")
set(CPACK_PACKAGE_DESCRIPTION
    "VOPA-Live is the program with which a radio presenter runs a live broadcast:\n"
    "two or three players with waveform, level meters, tempo and cue point,\n"
    "fifteen jingle pads (also on an Elgato Stream Deck), search in the\n"
    "station's VOPA music database, personal playlists and a line link to the\n"
    "studio server. The interface speaks Dutch, French, English and German.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOPA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps (Qt, FFmpeg, SoundTouch, TagLib, hidapi, libpulse,
# JACK, libsodium, SQLite, libjpeg, libebur128); the fonts hold the symbols, the emoji of the pads and the
# glyphs of the playlist buttons (Noto Sans Symbols2 in fonts-noto-core).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-noto-color-emoji, fonts-noto-core, qt6-translations-l10n")
# ffmpeg: make-demo-station; SVG icon engine and Wayland for the desktop; a sound server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, libqt6svg6, qt6-wayland, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "espeak-ng, jackd2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/debian/postinst ${_pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
