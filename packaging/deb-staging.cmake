# Run by CPack on the staged files, before it packs them.
# The Debian package: its encoder link leads to the ffmpeg its dependency
# installs, whatever FFmpeg the build tree found; the manual page is
# compressed as Debian keeps them (gzip -9n: no name, no time stamp).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(REMOVE "${root}/lib/quelmo/ffmpeg")
file(CREATE_LINK /usr/bin/ffmpeg "${root}/lib/quelmo/ffmpeg" SYMBOLIC)
execute_process(COMMAND gzip -9nf "${root}/share/man/man1/quelmo.1"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of the manual page failed: ${status}")
endif()
