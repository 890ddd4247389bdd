# Setup's application: the language resource library, the handler and the
# pages. Included from setup/CMakeLists.txt.

# Parts without the platform stand-ins: resource lookup, installer message
# handler, licence text reading.
add_library(setup_app_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ResourceLibrary.cpp ${CMAKE_CURRENT_LIST_DIR}/ResourceLibrary.h
  ${CMAKE_CURRENT_LIST_DIR}/InstallUIHandler.cpp ${CMAKE_CURRENT_LIST_DIR}/InstallUIHandler.h
  ${CMAKE_CURRENT_LIST_DIR}/ReadTextFile.cpp ${CMAKE_CURRENT_LIST_DIR}/ReadTextFile.h)
target_include_directories(setup_app_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(setup_app_core PUBLIC tovrin_runtime Qt6::Core Qt6::Gui Qt6::Widgets)

include(${CMAKE_CURRENT_LIST_DIR}/resources/resources.cmake OPTIONAL)

# The application classes on the platform stand-ins.
add_library(setup_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CSetupApp.cpp ${CMAKE_CURRENT_LIST_DIR}/CSetupApp.h
  ${CMAKE_CURRENT_LIST_DIR}/CBrowserController.cpp ${CMAKE_CURRENT_LIST_DIR}/CBrowserController.h
  ${CMAKE_CURRENT_LIST_DIR}/CBootstrap.cpp ${CMAKE_CURRENT_LIST_DIR}/CBootstrap.h
  ${CMAKE_CURRENT_LIST_DIR}/CDialogSK.cpp ${CMAKE_CURRENT_LIST_DIR}/CDialogSK.h
  ${CMAKE_CURRENT_LIST_DIR}/CBrowserPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CBrowserPage.h
  ${CMAKE_CURRENT_LIST_DIR}/CBrowserMenuItem.cpp ${CMAKE_CURRENT_LIST_DIR}/CBrowserMenuItem.h
  ${CMAKE_CURRENT_LIST_DIR}/CBrowserCheckbox.cpp ${CMAKE_CURRENT_LIST_DIR}/CBrowserCheckbox.h
  ${CMAKE_CURRENT_LIST_DIR}/CGenericDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/CGenericDlg.h
  ${CMAKE_CURRENT_LIST_DIR}/CEulaDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/CEulaDlg.h
  ${CMAKE_CURRENT_LIST_DIR}/CInstallMSIProgressDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/CInstallMSIProgressDlg.h
  ${CMAKE_CURRENT_LIST_DIR}/CFinishDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/CFinishDlg.h)
target_link_libraries(setup_app PUBLIC setup_app_core setup_util setup_platform tovrin_runtime)

add_executable(Setup ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Setup PRIVATE setup_app)
add_dependencies(Setup setup_resources)
