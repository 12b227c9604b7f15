// uvssa_var: the variant retrieval, fitting the total transmittance with
// NO2-corrected optical thicknesses. No arguments; every file name is fixed.
// Any argument gets the usage line on standard error and exit status 2 before
// anything in the directory is touched; --version alone prints the version.
#include <cstring>
#include <iostream>

#include "driver/driver.hpp"
#include "variant/var_program.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "uvssa_var " UVSSA_VERSION "\n";
    return 0;
  }
  if (argc > 1) {
    std::cerr << "usage: uvssa_var (no arguments: run it in a working directory holding "
                 "match30.332nm.hwlt.v2.l2_test, flat.in_aer440, sfcalb.dat and DATA/; "
                 "--version prints the version)\n";
    return 2;
  }
  return driver::program_main(variant::variant_program());
}
