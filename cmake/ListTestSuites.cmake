# Read by CTest with the test list (cmake/TestSuites.cmake writes the variables before including
# it): lists the tests of one GoogleTest executable under Wine and adds its CTest entries.

# An entry with the properties of the executable's tests.
function(suite_entry name)
    add_test("${name}" ${suite_emulator} "${suite_exe}" ${ARGN})
    set(fixtures ${suite_fixtures})
    if(suite_pool)
        list(APPEND fixtures wine_prefix_pool wine_prefix_pool_root)
        set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS "wine_prefixes:1"
                             ENVIRONMENT "UPDATER_WINE_PREFIX_POOL=1")
    endif()
    if(fixtures)
        set_tests_properties("${name}" PROPERTIES FIXTURES_REQUIRED "${fixtures}")
    endif()
    if(suite_lock)
        set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK "${suite_lock}")
    endif()
    # An entry whose filter ran no test (a stale list, or a suite that only runs as another
    # test's child process) shows as skipped, not as passed.
    set_tests_properties("${name}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests\\.")
endfunction()

if(NOT EXISTS "${suite_exe}")
    add_test("${suite_target}.NOT_BUILT" "${suite_target}.NOT_BUILT")
    return()
endif()

if(NOT EXISTS "${suite_list}" OR "${suite_exe}" IS_NEWER_THAN "${suite_list}")
    # To files, not pipes: a wineserver that this run starts inherits its streams and may
    # outlive it by seconds.
    execute_process(COMMAND ${suite_emulator} "${suite_exe}" --gtest_list_tests
                    INPUT_FILE /dev/null OUTPUT_FILE "${suite_list}.part"
                    ERROR_FILE "${suite_list}.errors" RESULT_VARIABLE status TIMEOUT 300)
    if(status STREQUAL "0")
        file(RENAME "${suite_list}.part" "${suite_list}")
    else()
        file(REMOVE "${suite_list}" "${suite_list}.part")
    endif()
endif()

set(names "")
if(EXISTS "${suite_list}")
    # "Suite." lines, each followed by its "  Case" lines; a parameter's value may follow
    # either after '#', and may hold anything, so list separators and brackets go first.
    file(READ "${suite_list}" text)
    string(REGEX REPLACE "[][;\r]" " " text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(suite "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
            set(suite "${CMAKE_MATCH_1}")
            if(suite_split STREQUAL "suites" AND NOT suite MATCHES "(^|/)DISABLED_")
                list(APPEND names "${suite}")
            endif()
        elseif(line MATCHES "^  ([A-Za-z0-9_/]+)( .*)?$" AND suite_split STREQUAL "cases" AND
               NOT suite STREQUAL "")
            set(case "${suite}.${CMAKE_MATCH_1}")
            if(NOT case MATCHES "(^|[./])DISABLED_")
                list(APPEND names "${case}")
            endif()
        endif()
    endforeach()
endif()

if(NOT names)
    # No list: the whole executable is one entry, so that no test goes unrun.
    message(WARNING "${suite_target}: its tests could not be listed (${suite_list}.errors); "
                    "it runs as one entry")
    suite_entry("${suite_target}")
    return()
endif()
foreach(name IN LISTS names)
    if(suite_split STREQUAL "suites")
        suite_entry("${suite_target}.${name}" "--gtest_filter=${name}.*")
    else()
        suite_entry("${suite_target}.${name}" "--gtest_filter=${name}")
    endif()
endforeach()
