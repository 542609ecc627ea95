// Seeded picks for the tests that take random steps: one seed gives the same steps on every
// run, so a failing step can be found again. Header only; for the test's own thread.
#pragma once

#include <cstddef>
#include <random>

namespace kithward_test {

template <class Engine = std::mt19937>
class RandomPicks {
  public:
    explicit RandomPicks(typename Engine::result_type seed) : engine_(seed) {}

    // One of 0 .. n - 1 (n above zero).
    std::size_t operator()(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
    }

    // For a shuffle between picks: it draws from the same sequence.
    Engine& engine() { return engine_; }

  private:
    Engine engine_;
};

}  // namespace kithward_test
