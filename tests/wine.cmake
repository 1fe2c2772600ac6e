# [SECTION] wine: kasamon.exe of the Windows build (KASAMON_WINDOWS_PROGRAM, which tools/test passes) run
# under Wine on linesim's lines
set(KASAMON_WINDOWS_PROGRAM "" CACHE FILEPATH "kasamon.exe of the Windows build, for the wine end-to-end test")
find_program(KASAMON_XVFB Xvfb)
find_program(KASAMON_XDOTOOL xdotool)
find_program(KASAMON_WINESERVER wineserver)
if(KASAMON_WINDOWS_PROGRAM AND TARGET linesim AND KASAMON_XVFB AND KASAMON_XDOTOOL AND KASAMON_WINESERVER)
  kasamon_add_test(kasamon_wine_e2e_test LABEL wine SOURCES wine/kasamon_wine_e2e_test.cpp)
  target_compile_definitions(kasamon_wine_e2e_test PRIVATE
    KASAMON_WINDOWS_PROGRAM="${KASAMON_WINDOWS_PROGRAM}" LINESIM_PROGRAM="$<TARGET_FILE:linesim>"
    WINE_PREFIX_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/wine/wine-prefix"
    WINE_RUN_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/wine/wine-run"
    XVFB_PROGRAM="${KASAMON_XVFB}" XDOTOOL_PROGRAM="${KASAMON_XDOTOOL}" WINESERVER_PROGRAM="${KASAMON_WINESERVER}")
  add_dependencies(kasamon_wine_e2e_test linesim)
endif()
