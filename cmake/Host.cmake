# Native build (the 'host' preset): the components that include no Windows header, the
# make-manifest tool, their tests and, with clang, the manifest reader's fuzzer. The Windows
# build compiles the same sources into update_core.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

include(cmake/ThirdParty.cmake)
include(cmake/TestPki.cmake)

set(UPDATER_PORTABLE_SOURCES update/Md5.cpp update/PathRule.cpp update/ManifestReader.cpp
    update/ManifestReport.cpp update/ManifestWriter.cpp update/ManifestSignature.cpp
    update/UrlReference.cpp)
list(TRANSFORM UPDATER_PORTABLE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
add_library(update_portable STATIC ${UPDATER_PORTABLE_SOURCES})
target_include_directories(update_portable PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(update_portable PUBLIC tinyxml)
updater_warnings(update_portable)

add_subdirectory(tools/make-manifest)

enable_testing()
add_subdirectory(tests/host)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_subdirectory(tests/fuzz)
else()
    message(STATUS "Not clang: the manifest reader's fuzzer is not built")
endif()
