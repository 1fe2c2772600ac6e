# The soak: the built program on two linesim lines for an hour (or --short), its memory and CPU sampled, and
# afterwards every byte the lines carried looked for in its listings. Figures only.
# It starts the program and reads the listings with the tests' support.
if(TARGET kasamon AND TARGET linesim AND TARGET kasamon_test_support)
  kasamon_add_bench(bench_soak SOURCES soak_bench.cpp capture_load.cpp LIBS kasamon_test_support)
  target_compile_definitions(bench_soak PRIVATE LINESIM_PATH="$<TARGET_FILE:linesim>"
                             KASAMON_PROGRAM="$<TARGET_FILE:kasamon>")
  add_dependencies(bench_soak kasamon linesim)
endif()
