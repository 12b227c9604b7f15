# The result-file name, shared with our rtsolve.x.
add_library(result_name STATIC result_name.cpp)
target_include_directories(result_name PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(result_name PUBLIC records)

# Decks, phase file, result files and "aerosol.phs" of the outside program.
add_library(decks STATIC decks.cpp)
target_include_directories(decks PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(decks PUBLIC records result_name shell)

# The fit: its steps shared with the variant program's fit (fit_core), and
# gs_fit itself.
add_library(gs_fit STATIC fit_core.cpp gs_fit.cpp)
target_include_directories(gs_fit PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(gs_fit PUBLIC decks interpol optics shell records)

uvssa_add_test(fit_decks_tests PREFIX fit
  SOURCES tests/decks_tests.cpp
  LIBS decks double_support)
uvssa_add_test(fit_gs_fit_tests PREFIX fit
  SOURCES tests/gs_fit_tests.cpp
  LIBS gs_fit double_support)
