// What an operation of the relay that can fail gives back: done, ended by a
// stop request, or failed, refused by the server, refused a machine name
// another relay holds, or short of something on the server that it may not
// make, each with a cause fit for a one-line log.
//
// One convention for every such operation, so that no special value (a 0, a
// -1, an empty text) has to stand for "failed" or "stopped" beside its
// ordinary meaning. Exceptions stay for what ends the relay at once.
#pragma once

#include <string>
#include <utility>

namespace forumwright {

class Status {
  public:
    static Status Ok() { return Status(Kind::Ok, {}); }
    static Status Stopped() { return Status(Kind::Stopped, {}); }
    static Status Failed(std::string cause) { return Status(Kind::Failed, std::move(cause)); }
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

  private:
    enum class Kind { Ok, Stopped, Failed, Refused, Taken, Missing };
    Status(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

    Kind kind_;
    std::string cause_;
};

}  // namespace forumwright
