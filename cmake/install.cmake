# Install rules and packages.
#
# Linux (cmake --install build/linux --prefix P; cpack -G DEB):
#   P/lib/quelmo/quelmo           the program
#   P/lib/quelmo/ffmpeg           link to the system's FFmpeg (the program
#                                 runs the encoder of its own folder)
#   P/bin/quelmo                  link ../lib/quelmo/quelmo
#   P/bin/quelmo-registry         the registry tool (the debug value)
#   P/share/man/man1/quelmo.1     the manual pages (gzip'd in the package)
#   P/share/man/man1/quelmo-registry.1
#   P/share/doc/quelmo/copyright  the licence
#   P/share/doc/quelmo/changelog  the changes (changelog.gz in the package)
# cmake --install --strip strips both programs; the package's are stripped.
# Windows (cpack -G ZIP in build/windows): quelmo.exe, README.txt, LICENSE,
# DejaVuSans.ttf and its DejaVuSans-LICENSE.txt.

set(CPACK_PACKAGE_NAME quelmo)
set(CPACK_PACKAGE_VENDOR "the quelmo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "contact sheets of movie frames, made with FFmpeg")
set(CPACK_PACKAGE_CONTACT
    "the quelmo developers <maintainers@users.noreply.c-seed-e5989f16.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  set(quelmo_zip_files ${CMAKE_BINARY_DIR}/package)
  # Notepad and friends: CR LF line ends.
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README.txt.in
                 ${quelmo_zip_files}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${quelmo_zip_files}/LICENSE
                 @ONLY NEWLINE_STYLE CRLF)
  # The font of the words --timestamps and --header draw, and its licence:
  # Debian's DejaVu Sans (fonts-dejavu-core).
  set(QUELMO_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
      CACHE FILEPATH "DejaVuSans.ttf for the Windows zip")
  configure_file(/usr/share/doc/fonts-dejavu-core/copyright
                 ${quelmo_zip_files}/DejaVuSans-LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(TARGETS quelmo RUNTIME DESTINATION .)
  install(FILES ${quelmo_zip_files}/README.txt ${quelmo_zip_files}/LICENSE
          ${QUELMO_FONT} ${quelmo_zip_files}/DejaVuSans-LICENSE.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # The encoder link points at the FFmpeg found now; the package's at the
  # one its dependency installs.
  find_program(QUELMO_FFMPEG ffmpeg PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(QUELMO_FFMPEG ffmpeg)
  if(NOT QUELMO_FFMPEG)
    message(WARNING "ffmpeg not found: the installed encoder link points at /usr/bin/ffmpeg")
    set(QUELMO_FFMPEG /usr/bin/ffmpeg)
  endif()

  # Links are made here and installed as links.
  set(quelmo_links ${CMAKE_BINARY_DIR}/install-links)
  file(MAKE_DIRECTORY ${quelmo_links}/lib ${quelmo_links}/bin)
  file(CREATE_LINK ${QUELMO_FFMPEG} ${quelmo_links}/lib/ffmpeg SYMBOLIC)
  file(CREATE_LINK ../lib/quelmo/quelmo ${quelmo_links}/bin/quelmo SYMBOLIC)

  install(TARGETS quelmo RUNTIME DESTINATION lib/quelmo)
  install(FILES ${quelmo_links}/lib/ffmpeg DESTINATION lib/quelmo)
  install(FILES ${quelmo_links}/bin/quelmo DESTINATION bin)
  install(TARGETS quelmo-registry RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/man/quelmo.1
                ${CMAKE_SOURCE_DIR}/man/quelmo-registry.1
          DESTINATION share/man/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
                ${CMAKE_SOURCE_DIR}/packaging/changelog
          DESTINATION share/doc/quelmo)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "ffmpeg, fonts-dejavu-core, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libsqlite3-0 (>= 3.7.14), libstdc++6 (>= 11)")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "quelmo makes one JPEG holding a grid of frames taken from a movie,
written beside it as <name>_s.jpg. Given a folder, it does every movie
of the whole tree. It runs FFmpeg twice per movie: once to read the
movie's length, once to build the sheet.")
  # In the package: the encoder link to Debian's ffmpeg, the manual pages
  # and the changelog compressed.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb-staging.cmake)
  # A purge takes what the tool wrote: its log and marker, the machine-wide
  # registry store.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()

include(CPack)
