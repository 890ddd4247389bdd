# Firmware update: the update window, on the transfer in unit/ (tovrin_bootloader).
add_library(tovrin_bootl STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UnitBootL.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitBootL.h
  ${CMAKE_CURRENT_LIST_DIR}/UnitBootL.ui)
target_include_directories(tovrin_bootl PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tovrin_bootl PUBLIC tovrin_bootloader tovrin_link tovrin_runtime Qt6::Widgets)
