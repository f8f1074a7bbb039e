# The throw-away test PKI in the build folder (UPDATER_TEST_PKI, target test_pki), and, in the
# Windows build, signing of test executables with its "publisher" certificate right after they
# are linked: the code signature test compares a file's signer with the signer of the running
# executable.

set(UPDATER_TEST_PKI ${CMAKE_BINARY_DIR}/pki)
add_custom_command(
    OUTPUT ${UPDATER_TEST_PKI}/.complete
    COMMAND ${CMAKE_SOURCE_DIR}/tools/make-test-pki.sh ${UPDATER_TEST_PKI}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-test-pki.sh
    COMMENT "Making the test PKI")
add_custom_target(test_pki DEPENDS ${UPDATER_TEST_PKI}/.complete)

# Certificates that must never pass for the publisher's (UPDATER_HOSTILE_CERTS, target
# hostile_certs), issued beside good chains by the same test root.
set(UPDATER_HOSTILE_CERTS ${CMAKE_BINARY_DIR}/hostile-certs)
add_custom_command(
    OUTPUT ${UPDATER_HOSTILE_CERTS}/.complete
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${UPDATER_HOSTILE_CERTS}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/make-hostile-certs.sh ${UPDATER_TEST_PKI}
            ${UPDATER_HOSTILE_CERTS}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/make-hostile-certs.sh ${UPDATER_TEST_PKI}/.complete
    COMMENT "Making the hostile certificates")
add_custom_target(hostile_certs DEPENDS ${UPDATER_HOSTILE_CERTS}/.complete)

# The host build signs manifests with it, and has no Windows programs to sign.
if(NOT WIN32)
    return()
endif()

add_executable(trust-root ${CMAKE_SOURCE_DIR}/tools/trust-root.cpp)
target_link_libraries(trust-root PRIVATE crypt32)
target_link_options(trust-root PRIVATE -municode)
updater_warnings(trust-root)

# Signs TARGET with the test PKI's "publisher" certificate after every link.
function(updater_sign_for_tests target)
    add_dependencies(${target} test_pki)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_SOURCE_DIR}/tools/sign.sh ${UPDATER_TEST_PKI} publisher
                $<TARGET_FILE:${target}>
        VERBATIM)
endfunction()
