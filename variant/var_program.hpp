// The variant program uvssa_var: its configuration (variant/var_config.hpp)
// with its total-transmittance fit (variant/var_fit.hpp).
#pragma once

#include "driver/driver.hpp"

namespace variant {

const driver::Program& variant_program();

}  // namespace variant
