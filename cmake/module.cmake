# The module: the same sources as the device build (Android.bp). Every source file of the module
# folders belongs to it; the folders hold nothing else.
file(GLOB SPK_MODULE_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/core/*.cpp
    ${CMAKE_SOURCE_DIR}/module/*.cpp
    ${CMAKE_SOURCE_DIR}/controls/*.cpp
    ${CMAKE_SOURCE_DIR}/calibration/*.cpp
    ${CMAKE_SOURCE_DIR}/monitor/*.cpp
    ${CMAKE_SOURCE_DIR}/features/*.cpp
    ${CMAKE_SOURCE_DIR}/extensions/*.cpp)

# Objects shared by the shared library and the unit tests, which link them directly.
add_library(spk_module_objs OBJECT ${SPK_MODULE_SOURCES})
target_compile_options(spk_module_objs PRIVATE -fno-exceptions -fno-rtti -fvisibility=hidden
        -fvisibility-inlines-hidden)
target_include_directories(spk_module_objs PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(spk_module_objs PUBLIC tinyalsa audioroute spk_properties android_log
        spk_host_headers Threads::Threads)

add_library(audio_spk_35l41 SHARED $<TARGET_OBJECTS:spk_module_objs>)
set_target_properties(audio_spk_35l41 PROPERTIES PREFIX "" OUTPUT_NAME audio_spk_35l41
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(audio_spk_35l41 PRIVATE tinyalsa audioroute spk_properties android_log
        Threads::Threads)
# Host HAL symbols stay undefined: the process that loads the module provides them.
target_link_options(audio_spk_35l41 PRIVATE
        "LINKER:--version-script=${CMAKE_SOURCE_DIR}/module/exports.map")
set_target_properties(audio_spk_35l41 PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/module/exports.map)
