# Third-party code, built from source that the setup script unpacked (never committed).

set(TINYXML_DIR ${CMAKE_SOURCE_DIR}/third_party/tinyxml)
if(NOT EXISTS ${TINYXML_DIR}/tinyxml.cpp)
    message(FATAL_ERROR "TinyXML source missing: run tools/setup.sh")
endif()
add_library(tinyxml STATIC
    ${TINYXML_DIR}/tinyxml.cpp ${TINYXML_DIR}/tinyxmlparser.cpp
    ${TINYXML_DIR}/tinyxmlerror.cpp ${TINYXML_DIR}/tinystr.cpp)
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
# Its headers are included as system headers: their warnings are not ours to fix.
target_include_directories(tinyxml SYSTEM PUBLIC ${TINYXML_DIR})
target_compile_options(tinyxml PRIVATE -w)

set(GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest source from Debian's googletest")
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
