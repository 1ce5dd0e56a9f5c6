// Steps of a test's or a benchmark's set-up that must succeed: a Status or
// a Result that is not ok() throws std::runtime_error with its cause, which
// ends the test, or the benchmark, as a failure.
#pragma once

#include <stdexcept>
#include <utility>

#include "storage/Status.h"

namespace forumwright::testing {

inline void Must(const Status& status) {
    if (!status.ok()) throw std::runtime_error(status.cause());
}

template <typename T>
T Must(Result<T> result) {
    Must(result.status());
    return std::move(*result);
}

}  // namespace forumwright::testing
