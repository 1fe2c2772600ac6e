# [SECTION] integration: linesim run as a program against its own pty pairs
kasamon_add_test(linesim_test LABEL integration SOURCES integration/linesim_test.cpp)
target_compile_definitions(linesim_test PRIVATE LINESIM_PATH="$<TARGET_FILE:linesim>")
add_dependencies(linesim_test linesim)
