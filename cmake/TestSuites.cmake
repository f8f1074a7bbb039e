# CTest entries for a GoogleTest executable of the Windows build: one per suite, or one per test
# case, so that CTest spreads them over the cores. The executables run only under Wine, so the
# list is not made at build time: when CTest reads the test list it runs the executable once
# with --gtest_list_tests through the emulator (cmake/ListTestSuites.cmake) and keeps that list
# beside it until the executable changes. docs/testing.md says why.
#
#   updater_test_suites(TARGET
#       [CASES]                  one entry per test case instead of one per suite
#       [FIXTURES fixture...]    FIXTURES_REQUIRED of every entry
#       [RESOURCE_LOCK lock]     RESOURCE_LOCK of every entry
#       [WINE_PREFIX_POOL])      each entry takes a prefix of the pool (tools/test-prefix.sh)
#
# The entries are named TARGET.Suite, or TARGET.Suite.Case.
function(updater_test_suites target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "CASES;WINE_PREFIX_POOL" "RESOURCE_LOCK" "FIXTURES")
    set(split suites)
    if(arg_CASES)
        set(split cases)
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    # Bracket arguments: the values reach the script as written, lists and all.
    file(GENERATE OUTPUT ${script} CONTENT "\
set(suite_target [==[${target}]==])
set(suite_exe [==[$<TARGET_FILE:${target}>]==])
set(suite_list [==[${CMAKE_CURRENT_BINARY_DIR}/${target}.tests]==])
set(suite_emulator [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])
set(suite_split [==[${split}]==])
set(suite_fixtures [==[${arg_FIXTURES}]==])
set(suite_lock [==[${arg_RESOURCE_LOCK}]==])
set(suite_pool [==[${arg_WINE_PREFIX_POOL}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/ListTestSuites.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# The pool of Wine prefixes for tests that must not share a wineserver (the end-to-end cases: the
# updater ends programs by name and path, and a mutex or a window of one run would be seen by
# another). Prefix K is made by the test wine_prefix.K (a copy of the build's prefix, with a
# wineserver and an Xvfb display of its own), its test root trusted by trust_test_root.K, and it
# is stopped by wine_prefix.K.stop after the last test that used it. CTest hands each test a
# free prefix of the pool (RESOURCE_GROUPS, from the file of resources written here, which the
# windows test preset names).
function(updater_wine_prefix_pool count)
    set(ids "")
    foreach(k RANGE 1 ${count})
        list(APPEND ids "{ \"id\": \"${k}\", \"slots\": 1 }")
        add_test(NAME wine_prefix.${k}
                 COMMAND bash ${CMAKE_SOURCE_DIR}/tools/test-prefix.sh start ${CMAKE_BINARY_DIR} ${k})
        set_tests_properties(wine_prefix.${k} PROPERTIES FIXTURES_SETUP wine_prefix_pool)
        add_test(NAME trust_test_root.${k} COMMAND trust-root add ${UPDATER_TEST_PKI}/root.cer)
        set_tests_properties(trust_test_root.${k} PROPERTIES
            FIXTURES_REQUIRED wine_prefix_pool FIXTURES_SETUP wine_prefix_pool_root
            ENVIRONMENT UPDATER_WINE_PREFIX=${k})
        add_test(NAME wine_prefix.${k}.stop
                 COMMAND bash ${CMAKE_SOURCE_DIR}/tools/test-prefix.sh stop ${CMAKE_BINARY_DIR} ${k})
        set_tests_properties(wine_prefix.${k}.stop PROPERTIES FIXTURES_CLEANUP wine_prefix_pool)
    endforeach()
    list(JOIN ids ",\n      " ids)
    file(WRITE ${CMAKE_BINARY_DIR}/wine-prefixes.json "\
{
  \"version\": { \"major\": 1, \"minor\": 0 },
  \"local\": [
    { \"wine_prefixes\": [
      ${ids}
    ] }
  ]
}
")
endfunction()
