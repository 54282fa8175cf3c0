# Host programs that the build runs, compiled with the machine's own g++ (the project itself is
# cross-compiled, so these cannot be ordinary targets).
find_program(TARVIK_HOST_CXX NAMES g++ c++ REQUIRED)
set(TARVIK_HOST_DIR ${CMAKE_BINARY_DIR}/host)

# tarvik_host_tool(<name> SOURCES <files...> [INCLUDES <dirs...>] [LIBS <flags...>])
# Defines target host_<name> and sets TARVIK_HOST_<name> to the program's path.
function(tarvik_host_tool name)
    cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
    set(out ${TARVIK_HOST_DIR}/${name})
    set(includes)
    foreach(dir ${ARG_INCLUDES})
        list(APPEND includes -I${dir})
    endforeach()
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVIK_HOST_DIR}
        COMMAND ${TARVIK_HOST_CXX} -std=c++20 -O2 -Wall -Wextra ${includes} ${ARG_SOURCES} -o ${out} ${ARG_LIBS}
        DEPENDS ${ARG_SOURCES}
        COMMENT "Building host tool ${name}"
        VERBATIM)
    add_custom_target(host_${name} DEPENDS ${out})
    set(TARVIK_HOST_${name} ${out} PARENT_SCOPE)
endfunction()
