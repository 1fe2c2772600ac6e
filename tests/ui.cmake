# [SECTION] unit
kasamon_add_test(paint_test LABEL unit SOURCES unit/paint_test.cpp
                 PLATFORM kasamon_fake_serial kasamon_posix_clock)
