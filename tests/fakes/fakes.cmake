# Fakes of platform pieces, for what cannot run here; the tests and the fuzz targets link them.
foreach(piece clock serial)
  add_library(kasamon_fake_${piece} STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_${piece}.cpp)
  target_include_directories(kasamon_fake_${piece} PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_include_directories(kasamon_fake_${piece} PUBLIC ${CMAKE_BINARY_DIR}/layers/platform)
endforeach()
