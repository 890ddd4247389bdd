# Diagnostics, Sent data and Received data pages, the service dialog and the trace log.
add_library(tovrin_pages STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UnitDiag.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitDiag.h ${CMAKE_CURRENT_LIST_DIR}/UnitDiag.ui
  ${CMAKE_CURRENT_LIST_DIR}/UnitSent.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitSent.h ${CMAKE_CURRENT_LIST_DIR}/UnitSent.ui
  ${CMAKE_CURRENT_LIST_DIR}/UnitReceive.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitReceive.h ${CMAKE_CURRENT_LIST_DIR}/UnitReceive.ui
  ${CMAKE_CURRENT_LIST_DIR}/UnitReset.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitReset.h ${CMAKE_CURRENT_LIST_DIR}/UnitReset.ui)
target_include_directories(tovrin_pages PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The service dialog acts through the main window, which in turn holds the pages:
# the two static libraries depend on each other.
target_link_libraries(tovrin_pages PUBLIC tovrin_codec tovrin_runtime tovrin_link Qt6::Widgets
  PkgConfig::SODIUM $<$<TARGET_EXISTS:tovrin_config_app>:tovrin_config_app>)
# The settings file (service code hashes) lies beside the program.
configure_file(${CMAKE_CURRENT_LIST_DIR}/assets/tovrin-config.ini
  ${CMAKE_BINARY_DIR}/bin/tovrin-config.ini COPYONLY)
