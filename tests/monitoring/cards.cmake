# Tests of the cards: the link cycle, the countdown, the card and its dialog, the Home page.
add_library(tessarly_cards_fakes STATIC ${CMAKE_CURRENT_LIST_DIR}/CardFakes.cpp)
target_link_libraries(tessarly_cards_fakes PUBLIC tessarly_common tessarly_monitoring)

tessarly_add_test(tst_linkcycle SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinkCycleTest.cpp
  LIBS tessarly_cards_fakes)
tessarly_add_test(tst_countdown SOURCES ${CMAKE_CURRENT_LIST_DIR}/CountdownTest.cpp
  LIBS tessarly_cards_fakes GUI)
tessarly_add_test(tst_apidatawidget SOURCES ${CMAKE_CURRENT_LIST_DIR}/ApiDataWidgetTest.cpp
  LIBS tessarly_cards_fakes GUI)
tessarly_add_test(tst_homepage SOURCES ${CMAKE_CURRENT_LIST_DIR}/HomePageTest.cpp
  LIBS tessarly_cards_fakes tessarly_testsupport_storage GUI)
tessarly_add_test(tst_cards_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardsEndToEndTest.cpp
  LIBS tessarly_monitoring tessarly_testsupport_storage tessarly_testsupport_http GUI)
