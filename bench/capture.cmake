# The whole capture path: both channels on linesim's lines at rising rates, and the gaps of single bytes;
# bench_capture with no window, bench_capture_window with the main window live on Qt's offscreen platform.
kasamon_add_bench(bench_capture SOURCES capture_bench.cpp capture_load.cpp)
target_compile_definitions(bench_capture PRIVATE LINESIM_PATH="$<TARGET_FILE:linesim>")
add_dependencies(bench_capture linesim)

if(TARGET kasamon_qt)
  kasamon_add_bench(bench_capture_window SOURCES capture_window_bench.cpp capture_load.cpp
                    LIBS kasamon_qt)
  target_compile_definitions(bench_capture_window PRIVATE LINESIM_PATH="$<TARGET_FILE:linesim>")
  add_dependencies(bench_capture_window linesim)
endif()
