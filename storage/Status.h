// What an operation of the relay or of the storage that can fail gives
// back: done, ended by a stop request, or failed, refused (by the server,
// or a command line the relay does not take), refused what another relay
// holds (the queue's folder, a machine name), or short of something on the
// server that it may not make, each with a cause fit for a one-line log.
// An operation that gives a value on success gives a Result.
//
// One convention for every such operation, so that no special value (a 0, a
// -1, an empty text) has to stand for "failed" or "stopped" beside its
// ordinary meaning. Exceptions stay for what ends the relay at once.
#pragma once

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace forumwright {

class [[nodiscard]] Status {
  public:
    static Status Ok() { return Status(Kind::Ok, {}); }
    static Status Stopped() { return Status(Kind::Stopped, {}); }
    // `error`, when a system call failed, is its errno value.
    static Status Failed(std::string cause, int error = 0) {
        return Status(Kind::Failed, std::move(cause), error);
    }
    // "<what>: <the system's words for error>", carrying `error` (errno
    // when not given): what a failed system call gives back.
    static Status SystemFailed(std::string what, int error = errno) {
        return Failed(std::move(what) + ": " + std::strerror(error), error);
    }
    static Status Refused(std::string cause) { return Status(Kind::Refused, std::move(cause)); }
    static Status Taken(std::string cause) { return Status(Kind::Taken, std::move(cause)); }
    static Status Missing(std::string cause) { return Status(Kind::Missing, std::move(cause)); }

    bool ok() const { return kind_ == Kind::Ok; }
    bool stopped() const { return kind_ == Kind::Stopped; }
    bool refused() const { return kind_ == Kind::Refused; }
    bool taken() const { return kind_ == Kind::Taken; }
    bool missing() const { return kind_ == Kind::Missing; }
    // Why it did not succeed; empty when ok() or stopped().
    const std::string& cause() const { return cause_; }
    // The errno value of a system call that failed; 0 for anything else.
    int error() const { return error_; }

  private:
    enum class Kind { Ok, Stopped, Failed, Refused, Taken, Missing };
    Status(Kind kind, std::string cause, int error = 0)
        : kind_(kind), cause_(std::move(cause)), error_(error) {}

    Kind kind_;
    std::string cause_;
    int error_;
};

// A value, or the Status that tells why there is none.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    // `status` is not ok().
    Result(Status status) : status_(std::move(status)) {}

    bool ok() const { return value_.has_value(); }
    // Ok() when there is a value.
    const Status& status() const { return status_; }
    // The value; only when ok().
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

  private:
    std::optional<T> value_;
    Status status_ = Status::Ok();
};

}  // namespace forumwright
