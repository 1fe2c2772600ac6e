# [SECTION] unit
kasamon_add_test(priority_test LABEL unit SOURCES unit/priority_test.cpp)
kasamon_add_test(modem_watcher_test LABEL unit threaded SOURCES unit/modem_watcher_test.cpp
                 PLATFORM kasamon_fake_serial kasamon_posix_clock kasamon_posix_priority kasamon_posix_files)

kasamon_add_test(port_losses_test LABEL unit threaded SOURCES unit/port_losses_test.cpp
                 PLATFORM kasamon_fake_serial kasamon_posix_clock kasamon_posix_priority kasamon_posix_files)

# [SECTION] integration
kasamon_add_test(serial_test LABEL integration threaded SOURCES integration/serial_test.cpp)
kasamon_add_test(port_list_test LABEL integration SOURCES integration/port_list_test.cpp)
