kasamon_add_bench(bench_screen SOURCES screen_bench.cpp)
kasamon_add_bench(bench_per_byte SOURCES per_byte_bench.cpp)
