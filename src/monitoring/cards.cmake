# The cards: link cycle, card widget, countdown, error dialog and the Home page.
target_sources(tessarly_monitoring PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkCycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkCycleHttp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameTicker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CountdownView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgressSpinner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatusLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ApiDataWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HomePage.cpp)
