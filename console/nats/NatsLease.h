// One running relay per machine name.
//
// Two relays under one name would share one durable consumer: each would
// take a share of the messages and acknowledge it, and each machine would
// lose the other's share for good. So a relay holds its name on the server,
// and an idle relay must not have to renew it: it listens on a subject of
// its name (LeaseSubject) and answers whoever asks there with its host. The
// server drops that subscription with the relay's connection, so a relay
// killed with -9 stops being there at once, and one cut off once the server
// gives up its connection; an ask then finds nobody listening. A relay that
// wants the name asks first: an answer means another relay runs under it.
//
// Two relays that ask at once are told apart by a key of the key-value
// bucket kLeaseBucket, made with compare-and-set (the key must not exist):
// the one that made it listens and holds the name, the other asks again
// and hears it. The bucket forgets a key a few seconds after it is written,
// so a key whose writer does not answer goes soon (one written by an
// earlier version of the relay, which renews it every second and does not
// answer, counts as running while its revision moves). The key names the
// host and a token of the WorkDir (which one relay at a time serves): a key
// that names this relay's own was its own before a kill -9, and is taken
// over at once. After a reconnection the relay asks whether someone else
// took the name while it was away, and stops if so.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/RelayLog.h"
#include "console/nats/NatsConnection.h"
#include "storage/Status.h"

namespace forumwright {

inline constexpr std::string_view kLeaseBucket = "UVO_MACHINES";
// How long the server keeps a key after it was written.
inline constexpr std::chrono::seconds kLeaseTime{4};

// The subject the relay holding `machine` listens on.
std::string LeaseSubject(const std::string& machine);

class NatsLease {
  public:
    // Takes the name `machine` for this relay (on this host and the WorkDir
    // of `workDirToken`, which may be empty for a new one), waiting while a
    // holder that does not answer may still be there, and holds it until
    // the value goes, which gives the name back. Taken, naming the name and
    // the host of the relay that holds it, when a running relay holds it;
    // Stopped when `stop` said so first. While the server cannot answer
    // (a cluster still electing its leader) it tries again, said once in
    // `log`, as is a holder that does not answer, and as is a server
    // without JetStream, named as such. `replicas` copies of the
    // bucket when this relay makes it; Missing, naming the bucket, when it
    // is missing and this login may not make it. `connection` must outlive
    // the lease.
    static Result<std::unique_ptr<NatsLease>> Take(const NatsConnection& connection,
                                                   const std::string& machine,
                                                   const std::string& workDirToken, int replicas,
                                                   const std::function<bool()>& stop,
                                                   RelayLog& log);
    ~NatsLease();
    NatsLease(const NatsLease&) = delete;
    NatsLease& operator=(const NatsLease&) = delete;

    // Ok while this relay holds its name; Taken, saying why, once it lost it
    // (another relay took it while this one was away from the server).
    Status Held() const;

    // Makes the bucket of machine names, with `replicas` copies, unless it
    // is there; Failed, with the cause, when it cannot.
    static Status MakeBucket(const NatsConnection& connection, int replicas);

    // The first line a relay refused for `machine` writes.
    static std::string HeldText(const std::string& machine, const std::string& host);

    using Store = std::unique_ptr<kvStore, decltype(&kvStore_Destroy)>;

  private:
    class Taking;

    NatsLease(const NatsConnection& connection, Store store, std::string machine,
              std::string holder, std::uint64_t revision);
    static void Answer(natsConnection* connection, natsSubscription* subscription, natsMsg* ask,
                       void* self);
    void Watch(const std::stop_token& stop);

    const NatsConnection* connection_;
    Store store_;
    std::string machine_;
    std::string holder_;  // what this relay wrote: "<host> <token>"
    // What it answers: its host and a number of this run's own, which
    // tells its own answer from another's (two new WorkDirs have no token).
    std::string answer_;
    std::uint64_t revision_;
    Subscription listening_;
    mutable std::mutex lostLock_;
    std::string lost_;
    std::jthread watcher_;
};

}  // namespace forumwright
