# Compile flags for code that is not shipped. Test and benchmark code calls into libraries built with the
# project's own flags, so the code under test stays fully optimised; what these flags trim is the time spent
# optimising and describing the test bodies themselves, which dominated the build.

find_program(MERVANE_LLD ld.lld)
find_program(MERVANE_GOLD ld.gold)
mark_as_advanced(MERVANE_LLD MERVANE_GOLD)

# Tests, their fakes and helpers: no optimisation and line tables only (enough for stack traces and
# sanitizer reports). Compiling the test bodies with optimisation tripled their build time and bought nothing:
# the work they check runs in the optimised libraries.
#
# Test programs build in batches of source files (unity builds): a test file spends most of its compile time
# parsing and emitting the same headers' inline code as its neighbours, so compiling several as one unit
# saves most of that. Batches of sixteen: over batches of eight they took the sanitizer build on two cores
# from 949 s to 880 s, and the largest test program still builds in several batches. So that the helpers of
# two test files cannot meet in one batch, each test file keeps its helpers and tests in
# `namespace MERVANE_TEST_FILE_ID {`, a name unique to the file in a unity build, instead of an anonymous
# namespace.
function(mervane_use_test_code_flags target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16
                                                UNITY_BUILD_UNIQUE_ID MERVANE_TEST_FILE_ID)
    # A type without linkage (a lambda, a test's own class) inside a header's template is reported for every
    # file but the batch's first.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    # Test programs link with lld where it is installed: the sanitizer build's test programs are some 400 MB
    # each (mostly line tables), and the default linker took nearly three times as long over them.
    #
    # Optimised code is the exception. GCC splits a function's rarely run paths (its throws among them) into
    # a separate cold part, and for a clone whose cold part is empty it still writes an unwind entry, of no
    # length, at the address where the next function's cold part begins. lld 14 keeps those empty entries in
    # the table the unwinder searches, so the search for a throw from that cold part can end on the empty
    # entry: no frame is found and the program ends in std::terminate instead of reaching the handler (the
    # JSON reader's parse() sat at such an address, and its errors ended the test programs once the core
    # compiled in batches moved the code around). GNU gold and the default linker drop the empty entries;
    # gold links the optimised build's test programs in a third of the default linker's time.
    if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
      if(MERVANE_GOLD)
        target_link_options(${target} PRIVATE -fuse-ld=gold)
      endif()
    elseif(MERVANE_LLD)
      target_link_options(${target} PRIVATE -fuse-ld=lld)
    endif()
  endif()
  # In the sanitizer build the test code keeps AddressSanitizer but not UndefinedBehaviorSanitizer, whose
  # checks nearly doubled the compile time of a test batch (and its object's size). The libraries under test
  # keep both; the programs still link both runtimes.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O0 -g1)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()

# The app's libraries build in batches of source files (unity builds). An app file spent most of its compile
# time parsing Qt, QCoro and the app model's header and emitting the same inline code as every other file of
# its library (an 11-line file of the app model took 18 s, 88 % of it parsing); a batch does that once. The
# helpers of a file's anonymous namespace share one namespace with the rest of its batch, so their names are
# unique within the library (a second `kSpacing` or `qText` fails the build with a redefinition).
function(mervane_build_in_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A type without linkage (a lambda, a helper of the anonymous namespace) in a coroutine's frame or a
  # template of another file's header is reported for every file of the batch but the first.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# mervane_build_in_folder_batches(target): the same for the core, in batches of at most eight files of one
# folder, so the helpers of a core file need names unique within its folder only (a service's connector
# and another's may both have a `requestPolicy()`).
function(mervane_build_in_folder_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(folders)
  foreach(source ${sources})
    get_filename_component(folder "${source}" DIRECTORY)
    file(RELATIVE_PATH folder "${source_dir}" "${folder}")
    string(MAKE_C_IDENTIFIER "folder_${folder}" folder)
    list(APPEND ${folder}_sources "${source}")
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    set(index 0)
    foreach(source ${${folder}_sources})
      math(EXPR batch "${index} / 8")
      set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP
                                                                                 "${folder}_${batch}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Benchmarks keep the full optimisation they measure; line tables are enough for a profiler.
function(mervane_use_line_tables_only target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()


# Precompiled headers. Most of a source file's compile time went into parsing the same headers as every
# other file of its library: the standard library and Boost.JSON everywhere, Qt in the app, the app model's
# header in most of the app, gtest in the tests (an app file is some 130,000 lines once its
# includes are in). Each target that compiles many files parses them once into a precompiled header and
# every file of the target starts from it; the files keep their flags and optimisation, only the parsing is
# shared. A header precompiled for one target is only valid for compilations with the same flags, and the
# libraries' definitions and include paths differ, so each library precompiles its own; that costs one
# parse per target, so targets of one or two files or batches (the hand-back, the navigator, the inspector, the
# screenshot programs and the window tests) take none. (Sharing one header between those programs does not
# work: each gets QtTest's QT_TESTCASE_* definitions naming its own folder, and GCC takes a precompiled
# header only under the definitions it was made with.)
#
# The libraries take theirs only where they build without optimisation (the sanitizer build). Under
# optimisation GCC 12 then reports out-of-bounds and oversized copies inside the standard library's inlined
# string code (-Warray-bounds, -Wstringop-overflow) that it does not report when the same headers are parsed
# from source: a header read from a precompiled file loses the mark that keeps those reports quiet in system
# headers. The objects come out the same size; only the reports differ. Silencing them would also silence
# them in the project's own code, so the optimised libraries parse their headers as before, and the test code,
# built without optimisation in every preset, keeps its precompiled headers.
#
# A target's list holds only headers its own layer may use (no QtWidgets in the app model and the
# navigation, no Qt in the core), so a file there that uses a header its layer may not reach still fails
# to compile, as it would without the precompiled header.
set(mervane_pch_standard <algorithm> <array> <chrono> <cstdint> <exception> <filesystem> <functional> <map>
                         <memory> <optional> <set> <stop_token> <string> <string_view> <utility> <vector>)
set(mervane_pch_core ${mervane_pch_standard} <boost/json.hpp> "${PROJECT_SOURCE_DIR}/core/model/json.h"
                     "${PROJECT_SOURCE_DIR}/core/model/mervane_error.h"
                     "${PROJECT_SOURCE_DIR}/core/model/unicode_text.h")
set(mervane_pch_qt_core <QCoreApplication> <QObject> <QPointer> <QString> <QStringList> <QTimer> <QThread>
                        <QLocale> <QUrl> <QByteArray>)
set(mervane_pch_qt_gui <QColor> <QFont> <QFontMetrics> <QImage> <QPainter> <QPainterPath> <QPalette>
                       <QPixmap> <QUndoStack>)
set(mervane_pch_app_model "${PROJECT_SOURCE_DIR}/app/model/app_model.h")
set(mervane_pch_qt_widgets <QApplication> <QWidget> <QLabel> <QHBoxLayout> <QVBoxLayout> <QPushButton>
                           <QLineEdit> <QScrollArea> <QToolButton> <QMenu> <QEvent> <QKeyEvent> <QShowEvent>
                           <QAbstractListModel> <QStyledItemDelegate> <QListView>)
set(mervane_pch_gtest <gtest/gtest.h> <gmock/gmock.h>)

# mervane_precompile_headers(target [QT_CORE] [QT_GUI] [APP_MODEL] [QT_WIDGETS] [GTEST]): the
# target's files start from a precompiled header of the core's headers and the named groups.
function(mervane_precompile_headers target)
  cmake_parse_arguments(arg "QT_CORE;QT_GUI;APP_MODEL;QT_WIDGETS;GTEST" "" "" ${ARGN})
  set(headers ${mervane_pch_core})
  foreach(group QT_CORE QT_GUI QT_WIDGETS APP_MODEL GTEST)
    if(arg_${group})
      string(TOLOWER "${group}" name)
      list(APPEND headers ${mervane_pch_${name}})
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# mervane_precompile_library_headers(target ...): mervane_precompile_headers for a library, in builds without
# optimisation only (see above).
function(mervane_precompile_library_headers target)
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    mervane_precompile_headers(${target} ${ARGN})
  endif()
endfunction()
