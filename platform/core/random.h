// The platform's process-wide pseudo-random number generator. The engine
// seeds it from the clock when it starts; the lock protocol draws its random
// lock slots and the SQL RAND function its values from it. Safe to call from
// any thread.
#pragma once

#include <cstdint>

namespace platform {

// Seeds the generator from the clock.
void Randomize();
// A uniform integer from 0 to Range - 1; 0 when Range is 0.
uint32_t Random(uint32_t Range);
// A uniform double in [0, 1).
double Random();

}  // namespace platform
