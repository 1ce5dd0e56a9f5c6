/*
 * Checks the ranges that After and Next produce, and that separately constructed delays draw
 * different waits.
 */
#include "console/nats/RetryDelay.h"

#include <gtest/gtest.h>

#include <set>

namespace forumwright {
namespace {

using Milliseconds = RetryDelay::Milliseconds;

TEST(RetryDelayTest, EachWaitLiesBetweenHalfAndAllOfADoublingCappedCeiling) {
    struct Case {
        int attempt;
        Milliseconds ceiling;
    };
    // With the default 500 ms, attempt 5 is 500 doubled four times, 8000; attempt 6 would be 16000
    // and is capped at 10000, as is attempt 40.
    const Case cases[] = {{1, Milliseconds(500)},   {2, Milliseconds(1000)},
                          {3, Milliseconds(2000)},  {5, Milliseconds(8000)},
                          {6, Milliseconds(10000)}, {40, Milliseconds(10000)}};
    RetryDelay delay;
    for (const Case& each : cases) {
        for (int draw = 0; draw < 200; ++draw) {
            Milliseconds wait = delay.After(each.attempt);
            EXPECT_GE(wait, each.ceiling / 2) << "attempt " << each.attempt;
            EXPECT_LE(wait, each.ceiling) << "attempt " << each.attempt;
        }
    }
}

TEST(RetryDelayTest, NextGrowsUntilResetStartsAgain) {
    RetryDelay delay(Milliseconds(100), Milliseconds(400));
    // With 100 and 400 ms, the five calls have ceilings 100, 200, 400, 400 and 400, so each draw
    // is at least half of its ceiling.
    EXPECT_LE(delay.Next(), Milliseconds(100));
    EXPECT_GE(delay.Next(), Milliseconds(100));
    EXPECT_GE(delay.Next(), Milliseconds(200));
    EXPECT_GE(delay.Next(), Milliseconds(200));
    EXPECT_LE(delay.Next(), Milliseconds(400));
    delay.Reset();
    EXPECT_LE(delay.Next(), Milliseconds(100));
}

// Relays that start waiting at one moment must not come back at one moment.
TEST(RetryDelayTest, RelaysWaitingTogetherAreSpreadOut) {
    std::set<Milliseconds> waits;
    // Each RetryDelay seeds itself from std::random_device, so a hundred draws between 5000 and
    // 10000 ms should mostly differ.
    for (int relay = 0; relay < 100; ++relay) waits.insert(RetryDelay().After(6));
    EXPECT_GT(waits.size(), 50u);
}

}  // namespace
}  // namespace forumwright
