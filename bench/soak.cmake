# The soak: the built program on two linesim lines for an hour (or --short), its memory and CPU sampled, and
# afterwards every byte the lines carried looked for in its listings. Figures only.
if(TARGET kasamon AND TARGET linesim)
  kasamon_add_bench(bench_soak SOURCES soak_bench.cpp capture_load.cpp
                    ${CMAKE_SOURCE_DIR}/tests/support/listing_bytes.cpp)
  target_include_directories(bench_soak PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(bench_soak PRIVATE LINESIM_PATH="$<TARGET_FILE:linesim>"
                             KASAMON_PROGRAM="$<TARGET_FILE:kasamon>")
  add_dependencies(bench_soak kasamon linesim)
endif()
