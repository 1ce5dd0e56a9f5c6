/*
 * Computes jittered exponential backoff: Next advances the shared attempt count and passes it to
 * After, which doubles the first wait toward the cap and draws uniformly between half and all of
 * the result.
 */
#include "console/nats/RetryDelay.h"

#include <algorithm>

namespace forumwright {

RetryDelay::RetryDelay(Milliseconds first, Milliseconds longest)
    : first_(first), longest_(std::max(first, longest)), random_(std::random_device()()) {}

RetryDelay::Milliseconds RetryDelay::Next() { return After(++attempts_); }

RetryDelay::Milliseconds RetryDelay::After(int attempts) {
    Milliseconds ceiling = first_;
    // Doubling stops once the ceiling reaches the longest wait, so a large attempt count never
    // overflows; with 500 and 10000 ms, attempt 6 doubles to 16000 and is capped below.
    for (int doubled = 1; doubled < attempts && ceiling < longest_; ++doubled) ceiling *= 2;
    ceiling = std::min(ceiling, longest_);
    std::uniform_int_distribution<std::int64_t> draw(ceiling.count() / 2, ceiling.count());
    return Milliseconds(draw(random_));
}

std::string RetryDelay::Said() const {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(longest_).count();
    return "trying again until it answers (every " + std::to_string(seconds) + " s at most)";
}

}  // namespace forumwright
