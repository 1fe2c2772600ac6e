# [SECTION] unit
kasamon_add_test(simulation_reader_test LABEL unit SOURCES unit/simulation_reader_test.cpp)

# [SECTION] integration
kasamon_add_test(inject_test LABEL integration threaded SOURCES integration/inject_test.cpp)
