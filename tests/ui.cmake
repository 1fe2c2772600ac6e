# [SECTION] unit
kasamon_add_test(paint_test LABEL unit SOURCES unit/paint_test.cpp
                 PLATFORM kasamon_fake_serial kasamon_posix_clock kasamon_posix_files kasamon_posix_priority)

# [SECTION] integration
kasamon_add_test(settings_dialog_test LABEL integration threaded SOURCES integration/settings_dialog_test.cpp)

# [SECTION] gui
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
kasamon_add_test(main_window_test LABEL "gui;threaded" SOURCES gui/main_window_test.cpp
                 LIBS kasamon_qt Qt6::Test)
set_tests_properties(main_window_test PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
                     ENVIRONMENT_MODIFICATION
                     "TSAN_OPTIONS=string_append: suppressions=${CMAKE_CURRENT_SOURCE_DIR}/gui/qt.tsan.supp")
kasamon_add_test(dialog_builder_test LABEL gui SOURCES gui/dialog_builder_test.cpp LIBS kasamon_qt Qt6::Test)
set_tests_properties(dialog_builder_test PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
kasamon_add_test(qt_canvas_test LABEL gui SOURCES gui/qt_canvas_test.cpp LIBS kasamon_qt)
set_tests_properties(qt_canvas_test PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
kasamon_add_test(page_image_test LABEL gui SOURCES gui/page_image_test.cpp LIBS kasamon_qt)
set_tests_properties(page_image_test PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# [SECTION] integration: the program's start-up and close with every capture source at once
kasamon_add_test(all_sources_test LABEL integration threaded SOURCES integration/all_sources_test.cpp)

# [SECTION] e2e
if(TARGET linesim)
  kasamon_add_test(kasamon_e2e_test LABEL e2e SOURCES e2e/kasamon_e2e_test.cpp)
  target_compile_definitions(kasamon_e2e_test PRIVATE KASAMON_PROGRAM="$<TARGET_FILE:kasamon>"
                             LINESIM_PROGRAM="$<TARGET_FILE:linesim>")
  add_dependencies(kasamon_e2e_test kasamon linesim)
  kasamon_add_test(journal_e2e_test LABEL e2e SOURCES e2e/journal_e2e_test.cpp)
  find_program(KASAMON_XVFB Xvfb)
  target_compile_definitions(journal_e2e_test PRIVATE KASAMON_PROGRAM="$<TARGET_FILE:kasamon>"
                             LINESIM_PROGRAM="$<TARGET_FILE:linesim>" XVFB_PROGRAM="${KASAMON_XVFB}")
  add_dependencies(journal_e2e_test kasamon linesim)
endif()

# [SECTION] e2e: the program's options on listings (tshark reads the pcapng, python3 the histograms)
kasamon_add_test(analysis_e2e_test LABEL e2e SOURCES e2e/analysis_e2e_test.cpp)
target_compile_definitions(analysis_e2e_test PRIVATE KASAMON_PROGRAM="$<TARGET_FILE:kasamon>")
add_dependencies(analysis_e2e_test kasamon)
if(TARGET linesim)
  kasamon_add_test(headless_e2e_test LABEL "e2e;threaded" SOURCES e2e/headless_e2e_test.cpp)
  target_compile_definitions(headless_e2e_test PRIVATE KASAMON_PROGRAM="$<TARGET_FILE:kasamon>"
                             LINESIM_PROGRAM="$<TARGET_FILE:linesim>" KASAMON_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(headless_e2e_test kasamon linesim)
endif()
