# The private LibRaw 0.21 that scripts/build-libraw.sh builds (Debian bookworm's 0.20 is refused). The program
# loads it at run time from its own folder, so it is copied beside the binaries: build/bin for the driver,
# build/tests for the test executables. Nothing links against it.
set(VANTOREL_PRIVATE_LIBRAW "${CMAKE_SOURCE_DIR}/.cache/libraw/lib/libraw_r.so.23"
    CACHE FILEPATH "Private LibRaw 0.21 library copied beside the binaries")
set(VANTOREL_PRIVATE_LIBRAW_INCLUDE "${CMAKE_SOURCE_DIR}/.cache/libraw/include"
    CACHE PATH "Headers of the private LibRaw build (used only by a layout test)")

add_custom_target(vantorel_private_libraw ALL)
if(EXISTS "${VANTOREL_PRIVATE_LIBRAW}")
    set(_have ON)
    set(_libraw_copies "${CMAKE_BINARY_DIR}/bin/libraw_r.so.23" "${CMAKE_BINARY_DIR}/tests/libraw_r.so.23")
    add_custom_command(
        OUTPUT ${_libraw_copies}
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/bin" "${CMAKE_BINARY_DIR}/tests"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VANTOREL_PRIVATE_LIBRAW}" "${CMAKE_BINARY_DIR}/bin/"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VANTOREL_PRIVATE_LIBRAW}" "${CMAKE_BINARY_DIR}/tests/"
        DEPENDS "${VANTOREL_PRIVATE_LIBRAW}"
        COMMENT "Copying the private LibRaw beside the binaries")
    add_custom_target(vantorel_private_libraw_copy DEPENDS ${_libraw_copies})
    add_dependencies(vantorel_private_libraw vantorel_private_libraw_copy)
else()
    set(_have OFF)
    if("$ENV{CI}" STREQUAL "true")
        message(FATAL_ERROR "The private LibRaw is missing (${VANTOREL_PRIVATE_LIBRAW}): run scripts/build-libraw.sh")
    endif()
    message(WARNING "The private LibRaw is missing (${VANTOREL_PRIVATE_LIBRAW}): RAW files cannot be read and "
                    "the tests that need LibRaw 0.21 are skipped. Run scripts/build-libraw.sh (scripts/build.sh "
                    "does) and configure again.")
endif()
set(VANTOREL_HAVE_PRIVATE_LIBRAW ${_have} CACHE INTERNAL "Whether the private LibRaw is there")
# Whatever links the engine finds the library beside it once built.
add_dependencies(vantorel_readers vantorel_private_libraw)
