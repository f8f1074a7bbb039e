# Native build (the 'host' preset): the components that include no Windows header, the
# make-manifest tool, their tests and, with clang, the manifest reader's fuzzer. The Windows
# build compiles the same sources into update_core.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

include(cmake/ThirdParty.cmake)
include(cmake/TestPki.cmake)

# The portable parts, as cmake/portable-sources.txt lists them (the include check reads the same
# list).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/cmake/portable-sources.txt)
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/portable-sources.txt portable_entries REGEX "^[^#]")
set(UPDATER_PORTABLE_SOURCES)
foreach(entry IN LISTS portable_entries)
    if(entry MATCHES "/$")
        file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${entry}*.cpp)
        list(APPEND UPDATER_PORTABLE_SOURCES ${folder_sources})
    elseif(entry MATCHES "\\.cpp$")
        list(APPEND UPDATER_PORTABLE_SOURCES ${CMAKE_SOURCE_DIR}/${entry})
    endif()
endforeach()
add_library(update_portable STATIC ${UPDATER_PORTABLE_SOURCES})
# The manifest's part of it, which the fuzzer compiles again with its instrumentation.
file(GLOB UPDATER_MANIFEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/update/manifest/*.cpp)
target_include_directories(update_portable PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(update_portable PUBLIC tinyxml zstd_codec)
updater_warnings(update_portable)

add_subdirectory(tools/make-manifest)

enable_testing()
add_subdirectory(tests/host)
# The include directions of the tree, checked on every test run.
add_test(NAME include_direction COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check-includes.sh
         ${CMAKE_SOURCE_DIR})
# ... and the check itself: a tree copied with one include against each rule fails it.
add_test(NAME include_direction_self_test
         COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check-includes.sh --self-test ${CMAKE_SOURCE_DIR})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_subdirectory(tests/fuzz)
else()
    message(STATUS "Not clang: the manifest reader's fuzzer is not built")
endif()
