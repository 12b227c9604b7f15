// The retrieval program uvssa: its configuration (driver/uvssa_config.hpp)
// with the diffuse-transmittance fit gs_fit.
#pragma once

#include "driver/driver.hpp"

namespace driver {

const Program& uvssa_program();

}  // namespace driver
