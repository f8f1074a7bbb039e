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

# Zstandard's decoder, for building files from patches: the 32-bit build needs only the decoding
# half (its release tool checks patches, and makes none).
if(WIN32)
    set(ZSTD_DIR ${CMAKE_SOURCE_DIR}/third_party/zstd/lib)
    if(NOT EXISTS ${ZSTD_DIR}/zstd.h)
        message(FATAL_ERROR "Zstandard source missing: run tools/setup.sh")
    endif()
    add_library(zstd_decoder STATIC
        ${ZSTD_DIR}/common/debug.c ${ZSTD_DIR}/common/entropy_common.c
        ${ZSTD_DIR}/common/error_private.c ${ZSTD_DIR}/common/fse_decompress.c
        ${ZSTD_DIR}/common/xxhash.c ${ZSTD_DIR}/common/zstd_common.c
        ${ZSTD_DIR}/decompress/huf_decompress.c ${ZSTD_DIR}/decompress/zstd_ddict.c
        ${ZSTD_DIR}/decompress/zstd_decompress.c ${ZSTD_DIR}/decompress/zstd_decompress_block.c)
    # No formats older than the frame format, no threads, no tracing hooks, no x86-64 assembly;
    # the hash's symbols carry the library's prefix.
    target_compile_definitions(zstd_decoder PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_TRACE=0
        ZSTD_DISABLE_ASM XXH_NAMESPACE=ZSTD_)
    # The advanced API (the stable output buffer, a prefix) is what a patch needs.
    target_compile_definitions(zstd_decoder PUBLIC ZSTD_STATIC_LINKING_ONLY)
    target_include_directories(zstd_decoder SYSTEM PUBLIC ${ZSTD_DIR})
    target_compile_options(zstd_decoder PRIVATE -w)
else()
    # The native release tool makes patches: Debian's libzstd-dev, encoder and decoder. Linked
    # statically, since the advanced API that a patch needs is promised only to a static link.
    find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
    find_library(ZSTD_STATIC_LIBRARY NAMES libzstd.a REQUIRED)
    add_library(zstd_codec INTERFACE)
    target_include_directories(zstd_codec SYSTEM INTERFACE ${ZSTD_INCLUDE_DIR})
    target_link_libraries(zstd_codec INTERFACE ${ZSTD_STATIC_LIBRARY})
    target_compile_definitions(zstd_codec INTERFACE ZSTD_STATIC_LINKING_ONLY)
endif()
