kasamon_add_bench(bench_screen SOURCES screen_bench.cpp)
