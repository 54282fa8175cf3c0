# Tests that talk to the local test servers (tests/server). The servers run on the Linux side:
# CTest starts tests/server/run-with-server.sh, which starts them on free loopback ports, exports
# their addresses (TARVIK_TEST_SERVER=http://127.0.0.1:<port>, the HTTPS servers and the proxy), adds
# the test root certificate to the prefix once, and runs the test program through Wine.
#
# tarvik_add_server_test(<name> SERVE <folder> SOURCES <files...> LIBS <libs...>)
function(tarvik_add_server_test name)
    cmake_parse_arguments(ARG "" "SERVE" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
    add_dependencies(${name} trust_test_root)
    tarvik_wine_path(results ${TARVIK_RESULTS_DIR}/${name}.xml)
    add_test(NAME ${TARVIK_ARCH}.${name}
        COMMAND ${CMAKE_SOURCE_DIR}/tests/server/run-with-server.sh ${ARG_SERVE}
                ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${TARVIK_ARCH} $<TARGET_FILE:${name}>
                --gtest_output=xml:${results})
    tarvik_wine_path(sourceDir ${CMAKE_SOURCE_DIR})
    set_tests_properties(${TARVIK_ARCH}.${name} PROPERTIES
        ENVIRONMENT "TARVIK_ARCH=${TARVIK_ARCH};TARVIK_SOURCE_DIR=${sourceDir};TARVIK_TRUST_HELPER=$<TARGET_FILE:trust_test_root>"
        TIMEOUT 600
        SKIP_RETURN_CODE 77)
endfunction()

# The environment a test started through run-with-server.sh by hand needs for the test root.
set(TARVIK_SERVER_TEST_ENVIRONMENT "TARVIK_ARCH=${TARVIK_ARCH};TARVIK_TRUST_HELPER=$<TARGET_FILE:trust_test_root>")
