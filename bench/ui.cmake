if(TARGET kasamon_qt)
  kasamon_add_bench(bench_ui SOURCES ui_bench.cpp LIBS kasamon_qt)
endif()
