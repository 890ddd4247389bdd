# Setup's language resource libraries: one Qt binary resource file per
# language beside the Setup binary (SetupENU.rcc, SetupDEU.rcc and the neutral
# SetupLOC.rcc, which carries the English texts), plus the licence texts that
# string 148 names.
set(_res ${CMAKE_CURRENT_LIST_DIR})
set(_out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(setup_resource_files)
foreach(pair ENU:ENU DEU:DEU LOC:ENU)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 texts)
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/Setup${name}.qrc)
  set(body "<RCC>\n  <qresource prefix=\"/\">\n")
  string(APPEND body "    <file alias=\"strings.json\">${_res}/strings_${texts}.json</file>\n")
  foreach(id 130 131 132 133)
    string(APPEND body "    <file alias=\"dialog/${id}.json\">${_res}/dialogs/${id}.json</file>\n")
  endforeach()
  string(APPEND body "    <file alias=\"icon/110.png\">${_res}/art/icon_110.png</file>\n")
  string(APPEND body "    <file alias=\"bitmap/120.bmp\">${_res}/art/bitmap_120.bmp</file>\n")
  string(APPEND body "    <file alias=\"bitmap/121.bmp\">${_res}/art/bitmap_121.bmp</file>\n")
  string(APPEND body "  </qresource>\n</RCC>\n")
  file(CONFIGURE OUTPUT ${qrc} CONTENT "${body}")
  qt6_add_binary_resources(setup_resources_${name} ${qrc} DESTINATION ${_out}/Setup${name}.rcc)
  list(APPEND setup_resource_files setup_resources_${name})
endforeach()

# The licence texts, in the encodings their languages ship in.
add_custom_command(OUTPUT ${_out}/License.txt ${_out}/Lizenz.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
  COMMAND ${CMAKE_COMMAND} -E copy ${_res}/License.txt ${_res}/Lizenz.txt ${_out}/
  DEPENDS ${_res}/License.txt ${_res}/Lizenz.txt)
add_custom_target(setup_licence_texts DEPENDS ${_out}/License.txt ${_out}/Lizenz.txt)

add_custom_target(setup_resources ALL DEPENDS ${setup_resource_files} setup_licence_texts)
