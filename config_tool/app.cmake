# Tovrin Config: the windows as a library (so scenario tests drive the real forms) and the program.
set(CMAKE_AUTORCC ON)
# What the window keeps between runs for its user: values, defaults, limits, the file.
add_library(tovrin_settings STATIC UnitSettings.cpp UnitSettings.h)
target_include_directories(tovrin_settings PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovrin_settings PUBLIC Qt6::Core)

add_library(tovrin_config_app STATIC
  Tovrin_Main.cpp Tovrin_Main.h Tovrin_Main.ui
  Terminal.cpp Terminal.h
  PortBox.cpp PortBox.h
  UnitIntro.cpp UnitIntro.h
  assets/assets.qrc)
target_include_directories(tovrin_config_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovrin_config_app PUBLIC tovrin_settings tovrin_unit tovrin_pages tovrin_bootl tovrin_link tovrin_runtime
  Qt6::Widgets JPEG::JPEG)

add_executable(tovrin-config main.cpp)
target_link_libraries(tovrin-config PRIVATE tovrin_config_app)
# Programs and tests that reach the controls through the generated form header.
target_include_directories(tovrin_config_app PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/tovrin_config_app_autogen/include)
set_target_properties(tovrin-config PROPERTIES AUTOUIC OFF)
