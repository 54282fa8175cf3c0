# Protected texts: each UTF-8 text file becomes a generated header "texts/<stem>_texts.h" (declaring
# lit::Name and lita::Name) and a source with the encoded forms.
set(TARVIK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# tarvik_texts(<target> <text files...>): adds the generated sources to <target> (a library).
function(tarvik_texts target)
    foreach(file ${ARGN})
        get_filename_component(stem ${file} NAME_WE)
        get_filename_component(absolute ${file} ABSOLUTE)
        set(header ${TARVIK_GENERATED_DIR}/texts/${stem}_texts.h)
        set(source ${TARVIK_GENERATED_DIR}/texts/${stem}_texts.cpp)
        add_custom_command(OUTPUT ${header} ${source}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVIK_GENERATED_DIR}/texts
            COMMAND ${TARVIK_HOST_literal_encoder} ${absolute} ${header} ${source} texts/${stem}_texts.h
            DEPENDS ${absolute} ${TARVIK_HOST_literal_encoder}
            COMMENT "Encoding texts ${stem}"
            VERBATIM)
        target_sources(${target} PRIVATE ${source} ${header})
    endforeach()
    target_include_directories(${target} PUBLIC ${TARVIK_GENERATED_DIR})
endfunction()
