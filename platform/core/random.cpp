/*
 * Draws random numbers from one process-wide engine, with a mutex held around each seeding and
 * draw because both change its state.
 */
#include "platform/core/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace platform {
namespace {

struct Generator {
    std::mutex lock;
    // Starts from the fixed default seed, so draws repeat from run to run until Randomize is
    // called.
    std::mt19937_64 engine;
};

Generator& TheGenerator() {
    static Generator generator;
    return generator;
}

}  // namespace

void Randomize() {
    auto& g = TheGenerator();
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    std::lock_guard<std::mutex> guard(g.lock);
    g.engine.seed(static_cast<uint64_t>(ticks));
}

uint32_t Random(uint32_t Range) {
    // Range - 1 would wrap to the largest uint32_t here.
    if (Range == 0) return 0;
    auto& g = TheGenerator();
    std::lock_guard<std::mutex> guard(g.lock);
    return std::uniform_int_distribution<uint32_t>(0, Range - 1)(g.engine);
}

double Random() {
    auto& g = TheGenerator();
    std::lock_guard<std::mutex> guard(g.lock);
    return static_cast<double>(g.engine() >> 11) * 0x1.0p-53;  // 53 random bits, never 1.0
}

}  // namespace platform
