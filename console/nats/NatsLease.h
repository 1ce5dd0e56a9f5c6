// One running relay per machine name.
//
// Two relays under one name would share one durable consumer: each would
// take a share of the messages and acknowledge it, and each machine would
// lose the other's share for good. So a relay holds its name on the server,
// as a key of the key-value bucket kLeaseBucket whose value names its host
// and a token of its WorkDir (which one relay at a time serves),
// made with compare-and-set (the key must not exist) and renewed every
// second by an update that names the revision it last wrote. The bucket
// forgets a key a few seconds after its last write, so the name of a relay
// killed with -9 is free again soon; a relay that finds the name held waits
// to see whether the holder renews it: if it does, another relay runs under
// that name, and this one must not start. A name held under this relay's own
// host and WorkDir token was its own before a kill -9, and is taken over at
// once.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/Status.h"
#include "console/StatusLog.h"
#include "console/nats/NatsConnection.h"

namespace forumwright {

inline constexpr std::string_view kLeaseBucket = "UVO_MACHINES";
// How long the server keeps a name that is not renewed.
inline constexpr std::chrono::seconds kLeaseTime{4};

class NatsLease {
  public:
    // Takes the name `machine` for this relay (on this host and the WorkDir
    // of `workDirToken`, which may be empty for a new one), waiting while a
    // holder that stopped renewing it still has it, and renews it from then on until
    // the value goes, which gives the name back. Taken, naming the name and
    // the host of the relay that holds it, when a running relay holds it;
    // Stopped when `stop` said so first. While the server cannot answer
    // (a cluster still electing its leader) it tries again, said once in
    // `log`. `replicas` copies of the bucket when this relay makes it.
    // `connection` must outlive the lease.
    static Status Take(const NatsConnection& connection, const std::string& machine,
                       const std::string& workDirToken, int replicas,
                       const std::function<bool()>& stop, StatusLog& log,
                       std::unique_ptr<NatsLease>& lease);
    ~NatsLease();
    NatsLease(const NatsLease&) = delete;
    NatsLease& operator=(const NatsLease&) = delete;

    // Why this relay lost its name (another relay took it while this one
    // could not renew it), or empty while it holds it.
    std::string Lost() const;

    // The first line a relay refused for `machine` writes.
    static std::string HeldText(const std::string& machine, const std::string& host);

    using Store = std::unique_ptr<kvStore, decltype(&kvStore_Destroy)>;

  private:
    NatsLease(const NatsConnection& connection, Store store, std::string machine,
              std::string holder, std::uint64_t revision);
    void Renew(const std::stop_token& stop);

    const NatsConnection* connection_;
    Store store_;
    std::string machine_;
    std::string holder_;  // the value this relay writes: its host
    std::uint64_t revision_;
    mutable std::mutex lostLock_;
    std::string lost_;
    std::jthread renewer_;
};

}  // namespace forumwright
