# Native build (the 'host' preset): the components that include no Windows header, the
# make-manifest tool, their tests and, with clang, the manifest reader's fuzzer. The Windows
# build compiles the same sources into update_core.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

include(cmake/ThirdParty.cmake)
include(cmake/TestPki.cmake)

# The portable parts: update/manifest/ whole, the URL references of update/net/, and of
# update/trust/ the names of the chain rule and the reading of names for a person.
file(GLOB UPDATER_MANIFEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/update/manifest/*.cpp)
set(UPDATER_PORTABLE_SOURCES ${UPDATER_MANIFEST_SOURCES}
    ${CMAKE_SOURCE_DIR}/update/net/UrlReference.cpp ${CMAKE_SOURCE_DIR}/update/trust/ChainRule.cpp
    ${CMAKE_SOURCE_DIR}/update/trust/NameDifference.cpp)
add_library(update_portable STATIC ${UPDATER_PORTABLE_SOURCES})
target_include_directories(update_portable PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(update_portable PUBLIC tinyxml)
updater_warnings(update_portable)

add_subdirectory(tools/make-manifest)

enable_testing()
add_subdirectory(tests/host)
# The include directions of the tree, checked on every test run.
add_test(NAME include_direction COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check-includes.sh
         ${CMAKE_SOURCE_DIR})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_subdirectory(tests/fuzz)
else()
    message(STATUS "Not clang: the manifest reader's fuzzer is not built")
endif()
