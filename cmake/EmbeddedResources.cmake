# What the program carries inside its file, built from the repository:
#   - the skin archive: res/skin/* zipped as "res/<name>" (skin.zip in the build folder) and compiled
#     in as base64 text;
#   - the two catalogue addresses, enciphered under the MD5 digest of that skin.zip, as protected texts
#     (a changed skin re-enciphers them);
#   - resource 145: the tools package, a solid 7z (LZMA2 + BCJ2) of the tools tree (tools.7z);
#   - resource 156: 7-Zip's extraction library.
# The two resources are enciphered with XTEA under the key texts ResToolsLibraryKey and
# ResToolsPackageKey of res/texts/resources.txt (the program reveals the same texts to decipher them);
# an empty key text stores the resource plain.
#
#   tarvik_tools_package_add(<path-in-package> <file> [<target that makes it>])
#   tarvik_embed_resources(<executable target>)
#
# This file is also the script of the address step (run with -DTARVIK_EMBED_STEP=encipher -P).

if(TARVIK_EMBED_STEP STREQUAL "encipher")
    file(MD5 "${SKIN_ZIP}" digest)
    execute_process(COMMAND "${ENCIPHERER}" "${digest}" "${OUT_TEXTS}" "${OUT_SOURCE}" "${ADDRESS1}" "${ADDRESS2}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Enciphering the catalogue addresses failed")
    endif()
    return()
endif()

set(TARVIK_CATALOGUE_ADDRESS_1 "https://catalog.tarvik.net/os/catalog.dat" CACHE STRING
    "First address of the OS catalogue (tried first)")
set(TARVIK_CATALOGUE_ADDRESS_2 "https://catalog2.tarvik.net/os/catalog.dat" CACHE STRING
    "Second address of the OS catalogue")
find_program(TARVIK_7ZZ NAMES 7zz REQUIRED)

set(TARVIK_EMBED_DIR ${CMAKE_BINARY_DIR}/embedded)
set(TARVIK_SKIN_ZIP ${CMAKE_BINARY_DIR}/skin.zip)
set(TARVIK_TOOLS_7Z ${CMAKE_BINARY_DIR}/tools.7z)
set(TARVIK_EMBEDDED_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

tarvik_host_tool(skin_packer
    SOURCES ${CMAKE_SOURCE_DIR}/buildtools/skin_packer/main.cpp ${CMAKE_SOURCE_DIR}/foundation/Base64.cpp
    INCLUDES ${CMAKE_SOURCE_DIR}
    LIBS -lz)
tarvik_host_tool(resource_encipherer
    SOURCES ${CMAKE_SOURCE_DIR}/buildtools/resource_encipherer/main.cpp ${CMAKE_SOURCE_DIR}/foundation/Md5.cpp
            ${CMAKE_SOURCE_DIR}/foundation/Tea.cpp
    INCLUDES ${CMAKE_SOURCE_DIR})
tarvik_host_tool(address_encipherer
    SOURCES ${CMAKE_SOURCE_DIR}/buildtools/address_encipherer/main.cpp ${CMAKE_SOURCE_DIR}/foundation/Tea.cpp
    INCLUDES ${CMAKE_SOURCE_DIR})

# The key text `name` of res/texts/resources.txt (empty when missing or empty).
function(_tarvik_resource_key_text out name)
    set(texts ${CMAKE_SOURCE_DIR}/res/texts/resources.txt)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${texts})
    file(STRINGS ${texts} lines REGEX "^${name}[ \t]*=")
    set(value "")
    if(lines)
        list(GET lines 0 line)
        string(REGEX REPLACE "^${name}[ \t]*=[ \t]*" "" value "${line}")
        string(STRIP "${value}" value)
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The file that goes into the program for `plain`: enciphered under `key_text` into `enciphered`, or
# `plain` itself when the key text is empty.
function(_tarvik_resource_file out plain enciphered key_text)
    if(key_text STREQUAL "")
        set(${out} ${plain} PARENT_SCOPE)
        return()
    endif()
    add_custom_command(OUTPUT ${enciphered}
        COMMAND ${TARVIK_HOST_resource_encipherer} ${key_text} ${plain} ${enciphered}
        DEPENDS ${plain} ${TARVIK_HOST_resource_encipherer}
        COMMENT "Enciphering ${enciphered}"
        VERBATIM)
    set(${out} ${enciphered} PARENT_SCOPE)
endfunction()

# Files of the tools package: "<path in package>|<file>" items, and the targets that make them.
set_property(GLOBAL PROPERTY TARVIK_TOOLS_PACKAGE_ITEMS "")
set_property(GLOBAL PROPERTY TARVIK_TOOLS_PACKAGE_TARGETS "")

function(tarvik_tools_package_add path file)
    set_property(GLOBAL APPEND PROPERTY TARVIK_TOOLS_PACKAGE_ITEMS "${path}|${file}")
    if(ARGC GREATER 2)
        set_property(GLOBAL APPEND PROPERTY TARVIK_TOOLS_PACKAGE_TARGETS ${ARGV2})
    endif()
endfunction()

# The package is never empty: it always names the program version it belongs to.
file(MAKE_DIRECTORY ${TARVIK_EMBED_DIR})
file(WRITE ${TARVIK_EMBED_DIR}/tools-version.txt.in "Tarvik tools @PROJECT_VERSION@\r\n")
configure_file(${TARVIK_EMBED_DIR}/tools-version.txt.in ${TARVIK_EMBED_DIR}/tools-version.txt @ONLY)
tarvik_tools_package_add(tools/version.txt ${TARVIK_EMBED_DIR}/tools-version.txt)

# Builds the shared pieces once, in the folder of the first program that embeds them: the
# library embedded_resources (skin text and stored addresses), the targets that make tools.7z and the
# 7-Zip library, and the .rc file of the two resources.
function(_tarvik_embedded_pieces)
    if(TARGET embedded_resources)
        return()
    endif()

    # Skin archive.
    file(GLOB skin_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/skin/*)
    set(skin_source ${TARVIK_EMBED_DIR}/SkinArchiveText.cpp)
    cmake_path(SET shared_skin_zip NORMALIZE "${CMAKE_BINARY_DIR}/../skin.zip")
    add_custom_command(OUTPUT ${TARVIK_SKIN_ZIP} ${skin_source}
        COMMAND ${TARVIK_HOST_skin_packer} ${CMAKE_SOURCE_DIR}/res/skin ${TARVIK_SKIN_ZIP} ${skin_source}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARVIK_SKIN_ZIP} ${shared_skin_zip}
        DEPENDS ${skin_files} ${TARVIK_HOST_skin_packer}
        COMMENT "Packing the skin archive"
        VERBATIM)

    # Catalogue addresses, enciphered under the digest of skin.zip.
    set(address_texts ${TARVIK_EMBED_DIR}/catalogue_addresses.txt)
    set(address_source ${TARVIK_EMBED_DIR}/StoredCatalogueAddresses.cpp)
    add_custom_command(OUTPUT ${address_texts} ${address_source}
        COMMAND ${CMAKE_COMMAND} -DTARVIK_EMBED_STEP=encipher -DSKIN_ZIP=${TARVIK_SKIN_ZIP}
                -DENCIPHERER=${TARVIK_HOST_address_encipherer} -DOUT_TEXTS=${address_texts}
                -DOUT_SOURCE=${address_source} -DADDRESS1=${TARVIK_CATALOGUE_ADDRESS_1}
                -DADDRESS2=${TARVIK_CATALOGUE_ADDRESS_2} -P ${TARVIK_EMBEDDED_RESOURCES_SCRIPT}
        DEPENDS ${TARVIK_SKIN_ZIP} ${TARVIK_HOST_address_encipherer} ${TARVIK_EMBEDDED_RESOURCES_SCRIPT}
        COMMENT "Enciphering the catalogue addresses"
        VERBATIM)

    add_library(embedded_resources STATIC ${skin_source} ${address_source})
    tarvik_texts(embedded_resources ${address_texts})
    target_include_directories(embedded_resources PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(embedded_resources PUBLIC foundation)

    # Tools package: the items are staged into a clean folder and packed whole.
    get_property(items GLOBAL PROPERTY TARVIK_TOOLS_PACKAGE_ITEMS)
    get_property(item_targets GLOBAL PROPERTY TARVIK_TOOLS_PACKAGE_TARGETS)
    set(stage ${TARVIK_EMBED_DIR}/tools-package)
    set(stage_commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${TARVIK_TOOLS_7Z})
    set(item_files)
    foreach(item ${items})
        string(REPLACE "|" ";" parts "${item}")
        list(GET parts 0 path)
        list(GET parts 1 file)
        get_filename_component(folder ${stage}/${path} DIRECTORY)
        list(APPEND stage_commands
            COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
            COMMAND ${CMAKE_COMMAND} -E copy ${file} ${stage}/${path})
        list(APPEND item_files ${file})
    endforeach()
    add_custom_command(OUTPUT ${TARVIK_TOOLS_7Z}
        ${stage_commands}
        # 7zz runs inside the stage folder so the package paths start at its top.
        COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
                ${TARVIK_7ZZ} a -t7z -ms=on -m0=LZMA2 -mf=BCJ2 -mx=9 -bd -bso0 ${TARVIK_TOOLS_7Z} *
        DEPENDS ${item_files} ${item_targets}
        COMMENT "Packing the tools package"
        VERBATIM)
    include(${CMAKE_SOURCE_DIR}/third_party/7zip/SevenZip.cmake)
    tarvik_sevenzip_dll(dll)

    _tarvik_resource_key_text(package_key ResToolsPackageKey)
    _tarvik_resource_key_text(library_key ResToolsLibraryKey)
    _tarvik_resource_file(package_file ${TARVIK_TOOLS_7Z} ${TARVIK_EMBED_DIR}/tools.7z.bin "${package_key}")
    _tarvik_resource_file(library_file ${dll} ${TARVIK_EMBED_DIR}/7zxa.dll.bin "${library_key}")
    add_custom_target(tools_package DEPENDS ${package_file} ${library_file})
    add_dependencies(tools_package sevenzip_dll)

    set(rc ${TARVIK_EMBED_DIR}/embedded_resources.rc)
    file(WRITE ${rc}
        "// Generated: the tools package and the 7-Zip extraction library.\n"
        "145 BINARY \"${package_file}\"\n"
        "156 BINARY \"${library_file}\"\n")
    set_property(GLOBAL PROPERTY TARVIK_EMBEDDED_RC ${rc})
    set_property(GLOBAL PROPERTY TARVIK_EMBEDDED_FILES ${package_file} ${library_file})
endfunction()

function(tarvik_embed_resources target)
    _tarvik_embedded_pieces()
    get_property(rc GLOBAL PROPERTY TARVIK_EMBEDDED_RC)
    get_property(files GLOBAL PROPERTY TARVIK_EMBEDDED_FILES)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${files}")
    add_dependencies(${target} tools_package)
    target_link_libraries(${target} PRIVATE embedded_resources)
endfunction()
