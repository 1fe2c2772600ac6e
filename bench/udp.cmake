# The UDP control server from a loopback client: round trips of TEST and data bytes to pty lines.
kasamon_add_bench(bench_udp SOURCES udp_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/udp_client.cpp
                  ${CMAKE_SOURCE_DIR}/tests/support/pty_pair.cpp)
target_include_directories(bench_udp PRIVATE ${CMAKE_SOURCE_DIR}/tests)
