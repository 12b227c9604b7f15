# The fit: its steps shared with the variant program's fit (fit_core), and
# gs_fit itself. The files of the outside program are those of contract/.
add_library(gs_fit STATIC fit_core.cpp gs_fit.cpp)
target_include_directories(gs_fit PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(gs_fit PUBLIC contract interpol optics records)

uvssa_add_test(fit_gs_fit_tests PREFIX fit
  SOURCES tests/gs_fit_tests.cpp tests/fit_core_tests.cpp
  LIBS gs_fit double_support)
