# Run by CPack on the staged files, before it packs them.
# The Debian package: its encoder link leads to the ffmpeg its dependency
# installs (a relative link), whatever FFmpeg the build tree found; the
# manual pages and the changelog are compressed as Debian keeps them
# (gzip -9n: no name, no time stamp).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(REMOVE "${root}/lib/quelmo/ffmpeg")
file(CREATE_LINK ../../bin/ffmpeg "${root}/lib/quelmo/ffmpeg" SYMBOLIC)
foreach(file share/man/man1/quelmo.1 share/man/man1/quelmo-registry.1
             share/doc/quelmo/changelog)
  execute_process(COMMAND gzip -9nf "${root}/${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${file} failed: ${status}")
  endif()
endforeach()
