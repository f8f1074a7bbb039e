# The program's components: one static library per subsystem folder, so the executable and
# the tests link the same code. A folder without sources yet makes no library.

function(updater_component name folder)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/Main\\.cpp$")
    if(NOT sources)
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
    updater_warnings(${name})
endfunction()

updater_component(app_core app shlwapi)
updater_component(update_core update app_core tinyxml wininet wintrust crypt32 shell32 shlwapi)
updater_component(ui_toolkit ui/toolkit gdiplus gdi32 user32 msimg32 shlwapi ole32)
updater_component(ui_core ui ui_toolkit app_core ole32 uuid)
