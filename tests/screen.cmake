# [SECTION] unit
kasamon_add_test(screen_test LABEL unit SOURCES unit/screen_test.cpp
                 PLATFORM kasamon_fake_clock kasamon_posix_serial kasamon_posix_files)
kasamon_add_test(screen_threads_test LABEL "unit;threaded" SOURCES unit/screen_threads_test.cpp)
