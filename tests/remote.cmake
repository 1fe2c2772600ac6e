# [SECTION] integration
kasamon_add_test(udp_server_test LABEL integration threaded SOURCES integration/udp_server_test.cpp)
