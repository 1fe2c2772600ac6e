# The whole capture path: both channels on linesim lines at rising rates, and the gaps of single bytes;
# bench_capture with no window, bench_capture_window with the main window live on Qt's offscreen platform,
# bench_side_by_side the same beside the peer reader (jpnevulator) on the same lines and load, bench_priority
# the window's capture at the priority sliders' settings with every processor it runs on busy.
kasamon_add_bench(bench_capture SOURCES capture_bench.cpp capture_load.cpp)
# bench_least_capture: the least a capture of two lines can take (a bare loop that waits, reads and reads the
# clock) beside the peer reader.
kasamon_add_bench(bench_least_capture SOURCES least_capture_bench.cpp capture_load.cpp peer_load.cpp)
foreach(b bench_capture bench_least_capture)
  target_compile_definitions(${b} PRIVATE LINESIM_PATH="$<TARGET_FILE:linesim>")
  add_dependencies(${b} linesim)
endforeach()

if(TARGET kasamon_qt)
  kasamon_add_bench(bench_capture_window SOURCES capture_window_bench.cpp capture_window.cpp capture_load.cpp
                    LIBS kasamon_qt)
  kasamon_add_bench(bench_side_by_side SOURCES side_by_side_bench.cpp capture_window.cpp capture_load.cpp
                    peer_load.cpp LIBS kasamon_qt)
  kasamon_add_bench(bench_priority SOURCES priority_bench.cpp capture_window.cpp capture_load.cpp peer_load.cpp
                    LIBS kasamon_qt)
  foreach(b bench_capture_window bench_side_by_side bench_priority)
    target_compile_definitions(${b} PRIVATE LINESIM_PATH="$<TARGET_FILE:linesim>")
    add_dependencies(${b} linesim)
  endforeach()
endif()
