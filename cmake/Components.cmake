# The program's components: one static library per subsystem folder, so the executable and
# the tests link the same code.

function(updater_component name folder)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/Main\\.cpp$")
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    updater_warnings(${name})
endfunction()

updater_component(app_core app)
target_link_libraries(app_core PUBLIC shlwapi)
