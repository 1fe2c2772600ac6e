kasamon_add_bench(bench_core SOURCES core_bench.cpp)
