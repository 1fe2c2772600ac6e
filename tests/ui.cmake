# [SECTION] unit
kasamon_add_test(paint_test LABEL unit SOURCES unit/paint_test.cpp
                 PLATFORM kasamon_fake_serial kasamon_posix_clock)

# [SECTION] gui
kasamon_add_test(main_window_test LABEL "gui;threaded" SOURCES gui/main_window_test.cpp
                 LIBS kasamon_qt Qt6::Test)
set_tests_properties(main_window_test PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
