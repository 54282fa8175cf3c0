# libcurl for the target architecture, built by build.sh beside this file from Debian's curl source
# package, as the imported static library target `libcurl_static`.
#
#   include(third_party/curl/Libcurl.cmake)
#
# The library is built when CMake configures (once per architecture: the result is kept in
# build/third_party/libcurl-<arch>, outside the architecture's build folder, and rebuilt only when
# this recipe changes). The fetched source is shared with the other recipes.

set(TARVIK_LIBCURL_RECIPE_DIR "${CMAKE_CURRENT_LIST_DIR}")
cmake_path(SET _tarvik_default_source_cache NORMALIZE "${CMAKE_BINARY_DIR}/../third_party/src")
set(TARVIK_THIRD_PARTY_SOURCE_CACHE "${_tarvik_default_source_cache}" CACHE PATH
    "Folder where the Debian source packages of third-party libraries are fetched")
unset(_tarvik_default_source_cache)
cmake_path(SET _tarvik_default_libcurl_dir NORMALIZE "${CMAKE_BINARY_DIR}/../third_party/libcurl-${TARVIK_ARCH}")
set(TARVIK_LIBCURL_DIR "${_tarvik_default_libcurl_dir}" CACHE PATH "Where libcurl is built and installed")
unset(_tarvik_default_libcurl_dir)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${TARVIK_LIBCURL_RECIPE_DIR}/build.sh" "${TARVIK_LIBCURL_RECIPE_DIR}/../fetch-debian-source.sh")

if(NOT TARGET libcurl_static)
    message(STATUS "libcurl (${TARVIK_ARCH}): ${TARVIK_LIBCURL_DIR}")
    execute_process(
        COMMAND "${TARVIK_LIBCURL_RECIPE_DIR}/build.sh" ${TARVIK_ARCH} "${TARVIK_LIBCURL_DIR}"
                "${TARVIK_THIRD_PARTY_SOURCE_CACHE}"
        RESULT_VARIABLE _tarvik_libcurl_result)
    if(NOT _tarvik_libcurl_result EQUAL 0)
        message(FATAL_ERROR "libcurl could not be built (see ${TARVIK_LIBCURL_DIR}-build/build.log)")
    endif()
    add_library(libcurl_static STATIC IMPORTED GLOBAL)
    set_target_properties(libcurl_static PROPERTIES
        IMPORTED_LOCATION "${TARVIK_LIBCURL_DIR}/lib/libcurl.a"
        INTERFACE_INCLUDE_DIRECTORIES "${TARVIK_LIBCURL_DIR}/include"
        INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
        # What libcurl with Schannel and SSPI needs from Windows.
        INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;secur32;bcrypt;advapi32")
endif()
