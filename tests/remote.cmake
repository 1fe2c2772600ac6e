# [SECTION] integration
kasamon_add_test(udp_server_test LABEL integration threaded SOURCES integration/udp_server_test.cpp)

# [SECTION] unit
kasamon_add_test(udp_control_lines_test LABEL unit threaded SOURCES unit/udp_control_lines_test.cpp
                 PLATFORM kasamon_fake_serial kasamon_posix_clock kasamon_posix_priority kasamon_posix_udp
                          kasamon_posix_files)
