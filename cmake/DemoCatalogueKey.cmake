# The demo catalogue's signing key, made once per build folder with openssl and never committed: the
# demo and the tests sign the demo catalogue with it, and the sandbox program's configuration carries
# its public key (as the protected text DemoCatalogueKey of texts/demo_key_texts.h).
set(TARVIK_DEMO_KEY_DIR ${CMAKE_BINARY_DIR}/demo/keys)
set(TARVIK_DEMO_PRIVATE_KEY ${TARVIK_DEMO_KEY_DIR}/catalog-demo-key.pem)
set(TARVIK_DEMO_PUBLIC_KEY ${TARVIK_DEMO_KEY_DIR}/catalog-demo-key.pub.pem)
set(TARVIK_DEMO_KEY_TEXTS ${TARVIK_DEMO_KEY_DIR}/demo_key.txt)
find_program(TARVIK_OPENSSL openssl REQUIRED)

if(NOT EXISTS ${TARVIK_DEMO_KEY_TEXTS})
    file(MAKE_DIRECTORY ${TARVIK_DEMO_KEY_DIR})
    execute_process(COMMAND ${TARVIK_OPENSSL} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256
                            -out ${TARVIK_DEMO_PRIVATE_KEY}
                    RESULT_VARIABLE made_private)
    execute_process(COMMAND ${TARVIK_OPENSSL} pkey -in ${TARVIK_DEMO_PRIVATE_KEY} -pubout -out ${TARVIK_DEMO_PUBLIC_KEY}
                    RESULT_VARIABLE made_public)
    if(NOT made_private EQUAL 0 OR NOT made_public EQUAL 0)
        message(FATAL_ERROR "openssl could not make the demo catalogue key")
    endif()
    file(READ ${TARVIK_DEMO_PUBLIC_KEY} public_pem)
    string(REGEX REPLACE "-----[A-Z ]+-----" "" public_body "${public_pem}")
    string(REGEX REPLACE "[\r\n \t]" "" public_body "${public_body}")
    file(WRITE ${TARVIK_DEMO_KEY_TEXTS}
        "# The demo catalogue's public key, made for this build folder (base64 body of the PEM).\n"
        "DemoCatalogueKey = ${public_body}\n")
endif()
