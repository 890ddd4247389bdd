# Diagnostics, Sent data and Received data pages, the controls they share, the
# service dialog and the trace log.
add_library(tovrin_pages STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PageControls.cpp ${CMAKE_CURRENT_LIST_DIR}/PageControls.h
  ${CMAKE_CURRENT_LIST_DIR}/RxView.cpp ${CMAKE_CURRENT_LIST_DIR}/RxView.h
  ${CMAKE_CURRENT_LIST_DIR}/TraceLog.cpp ${CMAKE_CURRENT_LIST_DIR}/TraceLog.h
  ${CMAKE_CURRENT_LIST_DIR}/UnitDiag.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitDiag.h ${CMAKE_CURRENT_LIST_DIR}/UnitDiag.ui
  ${CMAKE_CURRENT_LIST_DIR}/UnitSent.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitSent.h ${CMAKE_CURRENT_LIST_DIR}/UnitSent.ui
  ${CMAKE_CURRENT_LIST_DIR}/UnitReceive.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitReceive.h ${CMAKE_CURRENT_LIST_DIR}/UnitReceive.ui
  ${CMAKE_CURRENT_LIST_DIR}/UnitPlot.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitPlot.h
  ${CMAKE_CURRENT_LIST_DIR}/UnitReset.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitReset.h ${CMAKE_CURRENT_LIST_DIR}/UnitReset.ui)
target_include_directories(tovrin_pages PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The main window holds the pages and hands the service dialog what it acts
# through, so nothing here links back to the main window.
target_link_libraries(tovrin_pages PUBLIC tovrin_unit tovrin_codec tovrin_runtime tovrin_link Qt6::Widgets
  PkgConfig::SODIUM)
# The settings file (service code hashes) lies beside the program.
configure_file(${CMAKE_CURRENT_LIST_DIR}/assets/tovrin-config.ini
  ${CMAKE_BINARY_DIR}/bin/tovrin-config.ini COPYONLY)
