# Test executables: GoogleTest built for the Windows target, run through Wine by CTest.
set(TARVIK_RESULTS_DIR ${CMAKE_BINARY_DIR}/test-results)
set(TARVIK_SCREENSHOT_DIR ${CMAKE_SOURCE_DIR}/build/screenshots)

# Windows view of a Unix path through Wine's Z: drive.
function(tarvik_wine_path out path)
    string(REPLACE "/" "\\" windows "${path}")
    set(${out} "Z:${windows}" PARENT_SCOPE)
endfunction()

# tarvik_add_test(<name> SOURCES <files...> LIBS <libs...> [GUI] [RESOURCES <rc files...>])
# GUI tests open windows: they share one display, so they run one at a time.
function(tarvik_add_test name)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS;RESOURCES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_RESOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
    tarvik_wine_path(results ${TARVIK_RESULTS_DIR}/${name}.xml)
    add_test(NAME ${TARVIK_ARCH}.${name} COMMAND ${name} --gtest_output=xml:${results})
    tarvik_wine_path(shots ${TARVIK_SCREENSHOT_DIR})
    tarvik_wine_path(sourceDir ${CMAKE_SOURCE_DIR})
    set_tests_properties(${TARVIK_ARCH}.${name} PROPERTIES
        ENVIRONMENT "TARVIK_SCREENSHOTS=${shots};TARVIK_ARCH=${TARVIK_ARCH};TARVIK_SOURCE_DIR=${sourceDir}"
        TIMEOUT 600
        SKIP_RETURN_CODE 77)
    if(ARG_GUI)
        set_tests_properties(${TARVIK_ARCH}.${name} PROPERTIES RESOURCE_LOCK display LABELS gui)
    endif()
endfunction()
