# Tests that talk to the local HTTP test server (tests/server). The server runs on the Linux side:
# CTest starts tests/server/run-with-server.sh, which starts it on a free loopback port, exports
# TARVIK_TEST_SERVER=http://127.0.0.1:<port> and runs the test program through Wine.
#
# tarvik_add_server_test(<name> SERVE <folder> SOURCES <files...> LIBS <libs...>)
function(tarvik_add_server_test name)
    cmake_parse_arguments(ARG "" "SERVE" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
    tarvik_wine_path(results ${TARVIK_RESULTS_DIR}/${name}.xml)
    add_test(NAME ${TARVIK_ARCH}.${name}
        COMMAND ${CMAKE_SOURCE_DIR}/tests/server/run-with-server.sh ${ARG_SERVE}
                ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${TARVIK_ARCH} $<TARGET_FILE:${name}>
                --gtest_output=xml:${results})
    tarvik_wine_path(sourceDir ${CMAKE_SOURCE_DIR})
    set_tests_properties(${TARVIK_ARCH}.${name} PROPERTIES
        ENVIRONMENT "TARVIK_ARCH=${TARVIK_ARCH};TARVIK_SOURCE_DIR=${sourceDir}"
        TIMEOUT 600
        SKIP_RETURN_CODE 77)
endfunction()
