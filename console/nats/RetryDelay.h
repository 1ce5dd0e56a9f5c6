// How long a relay waits before it asks a server again that was slow, busy
// or away.
//
// Each wait is twice the one before, from `first` up to `longest`, and each
// is drawn at random between half of that and all of it: a thousand relays
// that lost their server at one moment (a power cut, a restart) come back
// spread over the interval rather than in step, so the server that returns
// is not met by all of them in the same second again and again.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace forumwright {

class RetryDelay {
  public:
    using Milliseconds = std::chrono::milliseconds;

    explicit RetryDelay(Milliseconds first = Milliseconds(500),
                        Milliseconds longest = Milliseconds(10000));

    // The wait before the next try; each call grows the next one, up to
    // the longest.
    Milliseconds Next();
    // The wait after `attempts` failed tries in a row (1 for the first),
    // without changing what Next gives.
    Milliseconds After(int attempts);
    // Starts again from the first wait, once the server answered.
    void Reset() { attempts_ = 0; }
    // How a log line ends that says the relay waits this way.
    std::string Said() const;

  private:
    Milliseconds first_;
    Milliseconds longest_;
    int attempts_ = 0;
    std::minstd_rand random_;
};

}  // namespace forumwright
