# Precompiled headers, shared. Most of what a translation unit of ours costs to compile is
# parsing Qt's and the standard library's headers (a file of a few lines that includes QWidget
# takes about 3 s of CPU), so the headers most files include are compiled once and every
# library and test reuses them (REUSE_FROM). GCC takes a precompiled header only where the
# QT_<MODULE>_LIB definitions that its headers test are as they were when it was made: Qt
# Core, Gui and Widgets test none, Qt Test tests the Gui, Widgets and Network ones. So there is
# one header per kind of target actually built: `core` and `widgets` for the libraries, and for
# the tests the same with Qt Test (and tests/support/TestSuite.h). Every test compiles as if it
# linked Qt Network (tessarly_qttest, cmake/TessarlyTest.cmake), so that the tests with and
# without it share a header: two headers fewer, each 8 to 10 s of CPU. Each is made once, on
# first use.
# Configure with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to build without them (and to find a file
# that forgot an include of its own).

set(tessarly_pch_core
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <deque> <functional>
  <limits> <map> <memory> <optional> <stdexcept> <string> <string_view> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QFuture> <QFutureWatcher> <QHash> <QList> <QLocale> <QObject> <QPointer> <QPromise>
  <QRegularExpression> <QSet> <QSettings> <QStandardPaths> <QString> <QStringList>
  <QTemporaryDir> <QThread> <QTimer> <QUrl> <QVariant>)
set(tessarly_pch_widgets
  <QAbstractButton> <QAction> <QApplication> <QColor> <QDialog> <QFont> <QFontMetrics>
  <QHBoxLayout> <QIcon> <QKeyEvent> <QLabel> <QLineEdit> <QMouseEvent> <QPainter>
  <QPainterPath> <QPalette> <QPixmap> <QPlainTextEdit> <QPushButton> <QScrollArea>
  <QScrollBar> <QStackedLayout> <QToolButton> <QToolTip> <QVBoxLayout> <QWidget>)
set(tessarly_pch_test <QtTest> <QSignalSpy> "${PROJECT_SOURCE_DIR}/tests/support/TestSuite.h")

# tessarly_use_pch(<target>): <target> compiles with the shared header for the Qt modules it
# links (directly or through targets of ours). Returns in TESSARLY_PCH_KIND the kind used.
function(tessarly_use_pch target)
  _tessarly_qt_modules(${target} modules)
  if("Widgets" IN_LIST modules)
    set(kind widgets)
  elseif("Gui" IN_LIST modules)
    set(kind gui)
  else()
    set(kind core)
  endif()
  if("Test" IN_LIST modules)
    string(APPEND kind _test)
  endif()
  set(pch tessarly_pch_${kind})
  if(NOT TARGET ${pch})
    set(headers ${tessarly_pch_core})
    set(libs tessarly_common Qt6::Core)
    if(kind MATCHES "^widgets")
      list(APPEND headers ${tessarly_pch_widgets})
      list(APPEND libs Qt6::Widgets)
    elseif(kind MATCHES "^gui")
      list(APPEND libs Qt6::Gui)
    endif()
    if(kind MATCHES "_test")
      list(APPEND headers ${tessarly_pch_test})
      list(APPEND libs tessarly_qttest)
    endif()
    add_library(${pch} STATIC ${PROJECT_SOURCE_DIR}/cmake/Pch.cpp)
    set_target_properties(${pch} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${pch} PRIVATE ${libs})
    target_precompile_headers(${pch} PRIVATE ${headers})
    if(kind MATCHES "_test")
      target_compile_options(${pch} PRIVATE ${TESSARLY_TEST_OPTIMIZE}) # as the tests compile
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
  set(TESSARLY_PCH_KIND ${kind} PARENT_SCOPE)
endfunction()

# Sets <out> to the Qt modules (Core, Gui, Widgets, Network, Test, ...) that <target> links,
# following the targets of ours it links; a Qt module's own dependencies are not followed
# (our targets name Widgets, Network and Test themselves).
function(_tessarly_qt_modules target out)
  set(seen "")
  set(modules "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt6::(.+)$")
      list(APPEND modules ${CMAKE_MATCH_1})
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l ${links} ${interface})
      if(l AND NOT l MATCHES "NOTFOUND$")
        # $<LINK_ONLY:x> from a static library's private links
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" l "${l}")
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  if("Widgets" IN_LIST modules OR "Charts" IN_LIST modules)
    list(APPEND modules Widgets Gui)
  endif()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()
