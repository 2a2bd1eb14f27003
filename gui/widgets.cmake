# The control panel's widgets (one file each), shared by the plug-in and the GUI tests.
set(TALVEX_GUI_WIDGET_SOURCES
  ${PROJECT_SOURCE_DIR}/gui/ChannelCell.cpp
  ${PROJECT_SOURCE_DIR}/gui/ChannelGrid.cpp
  ${PROJECT_SOURCE_DIR}/gui/ComponentTags.cpp
  ${PROJECT_SOURCE_DIR}/gui/ControllerComboBox.cpp
  ${PROJECT_SOURCE_DIR}/gui/ControllerNames.cpp
  ${PROJECT_SOURCE_DIR}/gui/FaderRow.cpp
  ${PROJECT_SOURCE_DIR}/gui/KeyswitchComboBox.cpp
  ${PROJECT_SOURCE_DIR}/gui/ProgramComboBox.cpp
  ${PROJECT_SOURCE_DIR}/gui/ProgramMenu.cpp
  ${PROJECT_SOURCE_DIR}/gui/TalvexComboBox.cpp
)
