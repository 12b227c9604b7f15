#include "driver/channels.hpp"

#include <array>

namespace driver {

namespace {

constexpr std::array<Channel, 8> channels{{
    {298, 302, 3.4081f, 10.354233f, 0.016812323f, 8.223803e-05f, 0.031726f},
    {303, 307, 4.2322f, 5.1899905f, 0.012160761f, 9.8356424e-05f, 0.0317f},
    {309, 313, 5.2258f, 2.312949f, 0.006581784f, 4.481911e-05f, 0.031628f},
    {315, 319, 6.2748f, 1.0087953f, 0.0038389233f, 2.6983636e-05f, 0.031321f},
    {323, 327, 7.5192f, 0.3109943f, 0.0015082742f, 9.36291e-06f, 0.030867f},
    {330, 334, 8.8113f, 0.10616032f, 0.0007263785f, 4.046072e-06f, 0.0306f},
    {364, 370, 14.765f, 0.00026483982f, 5.920048e-06f, 5.117527e-08f, 0.0301f},
    {438, 442, 13.38f, 0.0035161234f, 2.426495e-06f, 9.3288675e-09f, 0.0291f},
}};

}  // namespace

std::optional<Channel> channel_of(float mfrsr_ldir_nm) {
  // Outside [298, 443) no truncation can land in a range; checking first also
  // keeps the conversion to int defined for NaN and huge values.
  if (!(mfrsr_ldir_nm >= 298.0f && mfrsr_ldir_nm < 443.0f)) return std::nullopt;
  const int nm = static_cast<int>(mfrsr_ldir_nm);  // toward zero
  for (const Channel& c : channels)
    if (nm >= c.first_nm && nm <= c.last_nm) return c;
  return std::nullopt;
}

std::span<const Channel> channel_table() { return channels; }

}  // namespace driver
