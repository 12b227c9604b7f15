// uvssa: retrieval of the aerosol imaginary refractive index in the UV from
// matched sun-photometer inversions and shadowband-radiometer measurements.
// No arguments; every file name is fixed. Any argument gets the usage line on
// standard error and exit status 2 before anything in the directory is
// touched; --version alone prints the version.
#include <cstring>
#include <iostream>

#include "driver/driver.hpp"
#include "driver/uvssa_program.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "uvssa " UVSSA_VERSION "\n";
    return 0;
  }
  if (argc > 1) {
    std::cerr << "usage: uvssa (no arguments: run it in a working directory holding "
                 "match21.332nm.hwlt.lev15.test, flat.in_aer440, sfcalb.dat and DATA/; "
                 "--version prints the version)\n";
    return 2;
  }
  return driver::program_main(driver::uvssa_program());
}
