# The whole capture path: both channels on linesim's lines at rising rates, and the gaps of single bytes.
kasamon_add_bench(bench_capture SOURCES capture_bench.cpp)
target_compile_definitions(bench_capture PRIVATE LINESIM_PATH="$<TARGET_FILE:linesim>")
add_dependencies(bench_capture linesim)
