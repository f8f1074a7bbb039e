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

# Includes point one way (tools/check-includes.sh checks it): base <- update rooms <- the
# workers' rooms <- update; base <- ui/toolkit <- ui; app uses them all. Inside update/,
# manifest/ includes nothing of the program; net/, trust/ and install/ include base/ (trust/ also
# manifest/), never each other; check/ and download/ (the workers) stand on those, check/ also on
# the copies of download/; the top of update/ on all of them.
updater_component(base_core base shlwapi)
updater_component(update_manifest update/manifest tinyxml)
updater_component(update_net update/net base_core wininet)
updater_component(update_trust update/trust base_core update_manifest wintrust crypt32 bcrypt)
updater_component(update_install update/install base_core zstd_decoder)
updater_component(update_download update/download update_manifest update_net update_trust
                  update_install base_core shell32 shlwapi)
updater_component(update_check update/check update_download update_manifest update_net
                  update_trust update_install base_core)
updater_component(update_core update update_check update_download update_manifest update_net
                  update_trust update_install base_core shell32 shlwapi)
target_compile_definitions(update_trust PRIVATE
    UPDATER_REQUIRE_SIGNED_MANIFEST=$<BOOL:${UPDATER_REQUIRE_SIGNED_MANIFEST}>)
updater_component(ui_toolkit ui/toolkit base_core gdiplus gdi32 user32 msimg32 shlwapi ole32)
updater_component(ui_core ui ui_toolkit base_core ole32 uuid)
updater_component(app_core app update_core base_core shlwapi)

# The resources of the program (manifest, window icon, the pictures the windows load by
# number): one object, linked into Updater.exe and into every executable that shows the
# windows, so each finds them in its own module.
set(updater_resource_files
    ${CMAKE_SOURCE_DIR}/resources/ResourceIds.h
    ${CMAKE_SOURCE_DIR}/resources/Updater.manifest
    ${CMAKE_SOURCE_DIR}/resources/Updater.ico
    ${CMAKE_SOURCE_DIR}/resources/101_close.png
    ${CMAKE_SOURCE_DIR}/resources/102_background.png
    ${CMAKE_SOURCE_DIR}/resources/105_progress_fill.png
    ${CMAKE_SOURCE_DIR}/resources/106_progress_highlight.png
    ${CMAKE_SOURCE_DIR}/resources/107_button.png
    ${CMAKE_SOURCE_DIR}/resources/109_caption_logo.png)
add_library(updater_resources OBJECT ${CMAKE_SOURCE_DIR}/resources/Updater.rc)
# windres does not report the files it includes or embeds.
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/Updater.rc PROPERTIES
    OBJECT_DEPENDS "${updater_resource_files}")

# The program.
add_executable(Updater WIN32 ${CMAKE_SOURCE_DIR}/app/Main.cpp $<TARGET_OBJECTS:updater_resources>)
target_link_libraries(Updater PRIVATE app_core ui_core ui_toolkit update_core base_core gdiplus ole32)
target_compile_definitions(Updater PRIVATE UPDATER_DEFAULT_SERVER=L"${UPDATER_DEFAULT_SERVER}")
# Stripped: the file is shipped, and every client downloads it.
target_link_options(Updater PRIVATE -municode -mwindows -s)
updater_warnings(Updater)
