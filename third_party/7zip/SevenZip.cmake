# 7-Zip's extraction library (7zxa.dll) for the target architecture, built by
# build.sh beside this file from Debian's 7zip source package.
#
#   include(third_party/7zip/SevenZip.cmake)
#   tarvik_sevenzip_dll(SEVENZIP_DLL)   # adds target sevenzip_dll
#
# The fetched source is shared by the build folders of both architectures.

set(TARVIK_SEVENZIP_RECIPE_DIR "${CMAKE_CURRENT_LIST_DIR}")

cmake_path(SET _tarvik_default_source_cache NORMALIZE "${CMAKE_BINARY_DIR}/../third_party/src")
set(TARVIK_THIRD_PARTY_SOURCE_CACHE "${_tarvik_default_source_cache}" CACHE PATH
    "Folder where the Debian source packages of third-party libraries are fetched")
unset(_tarvik_default_source_cache)

function(tarvik_sevenzip_dll out_var)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(arch win64)
    else()
        set(arch win32)
    endif()
    set(dll "${CMAKE_BINARY_DIR}/third_party/7zxa.dll")

    if(NOT TARGET sevenzip_dll)
        add_custom_command(
            OUTPUT "${dll}"
            COMMAND "${TARVIK_SEVENZIP_RECIPE_DIR}/build.sh" ${arch} "${dll}"
                    "${TARVIK_THIRD_PARTY_SOURCE_CACHE}"
            DEPENDS "${TARVIK_SEVENZIP_RECIPE_DIR}/build.sh"
                    "${TARVIK_SEVENZIP_RECIPE_DIR}/fetch-source.sh"
                    "${TARVIK_SEVENZIP_RECIPE_DIR}/../fetch-debian-source.sh"
                    "${TARVIK_SEVENZIP_RECIPE_DIR}/Format7zExtract.mak"
            COMMENT "Building the 7-Zip extraction library (${arch})"
            VERBATIM)
        add_custom_target(sevenzip_dll DEPENDS "${dll}")
    endif()

    set(${out_var} "${dll}" PARENT_SCOPE)
endfunction()
