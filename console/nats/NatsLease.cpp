#include "console/nats/NatsLease.h"

#include <unistd.h>

#include <condition_variable>

namespace forumwright {
namespace {

constexpr std::chrono::seconds kRenewEvery{1};
constexpr int kTryAgainMs = 250;
constexpr char kKeyPrefix[] = "$KV.";

using Entry = std::unique_ptr<kvEntry, decltype(&kvEntry_Destroy)>;

std::string HostName() {
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0) return "an unknown host";
    return name;
}

std::string HostOf(const std::string& value) { return value.substr(0, value.find(' ')); }

// The bucket, made when missing.
natsStatus OpenBucket(jsCtx* jetStream, int replicas, kvStore** store) {
    std::string bucket(kLeaseBucket);
    natsStatus status = js_KeyValue(store, jetStream, bucket.c_str());
    if (status != NATS_NOT_FOUND) return status;
    kvConfig config;
    kvConfig_Init(&config);
    config.Bucket = bucket.c_str();
    config.History = 1;
    config.TTL = std::chrono::nanoseconds(kLeaseTime).count();
    config.StorageType = js_FileStorage;
    config.Replicas = replicas;
    return js_CreateKeyValue(store, jetStream, &config);
}

// The key's holder and revision, or null when nobody holds it.
Entry Holder(kvStore* store, const std::string& key, natsStatus& status) {
    kvEntry* raw = nullptr;
    status = kvStore_Get(&raw, store, key.c_str());
    return Entry(status == NATS_OK ? raw : nullptr, kvEntry_Destroy);
}

}  // namespace

std::string NatsLease::HeldText(const std::string& machine, const std::string& host) {
    return "the machine name " + machine + " is held by another running relay, on host " + host +
           "; give each machine a name of its own with --machine";
}

Status NatsLease::Take(const NatsConnection& connection, const std::string& machine,
                       const std::string& workDirToken, int replicas,
                       const std::function<bool()>& stop, StatusLog& log,
                       std::unique_ptr<NatsLease>& lease) {
    std::string host = HostName();
    // "<host> <token>": what this relay writes, and what the relay killed
    // before it on this WorkDir wrote.
    std::string value = workDirToken.empty() ? host : host + " " + workDirToken;
    Store store(nullptr, kvStore_Destroy);
    std::uint64_t seen = 0;  // the holder's revision when first seen
    bool told = false;
    for (; !stop(); nats_Sleep(kTryAgainMs)) {
        if (!store) {
            kvStore* raw = nullptr;
            // A cluster still electing its leader answers later.
            if (natsStatus status = OpenBucket(connection.JetStream(), replicas, &raw);
                status != NATS_OK) {
                if (!told) {
                    const char* detail = nats_GetLastError(nullptr);
                    log.Line("cannot use the bucket " + std::string(kLeaseBucket) +
                             " of machine names yet (" + natsStatus_GetText(status) +
                             (detail ? std::string(": ") + detail : "") + "); trying again");
                }
                told = true;
                continue;
            }
            store.reset(raw);
        }
        std::uint64_t revision = 0;
        if (kvStore_Create(&revision, store.get(), machine.c_str(), value.data(),
                           static_cast<int>(value.size())) == NATS_OK) {
            lease.reset(new NatsLease(connection, std::move(store), machine, value, revision));
            return Status::Ok();
        }
        natsStatus status;
        Entry holder = Holder(store.get(), machine, status);
        if (!holder) continue;  // gone meanwhile, or the server is away
        // Held by an earlier run on this WorkDir, which only one relay at a
        // time serves: a relay killed with -9 and started again.
        if (!workDirToken.empty() && value == kvEntry_ValueString(holder.get()) &&
            kvStore_Update(&revision, store.get(), machine.c_str(), value.data(),
                           static_cast<int>(value.size()),
                           kvEntry_Revision(holder.get())) == NATS_OK) {
            lease.reset(new NatsLease(connection, std::move(store), machine, value, revision));
            return Status::Ok();
        }
        // A holder that renews its name is running; one that does not was
        // killed, and the server forgets its name within kLeaseTime.
        if (seen != 0 && kvEntry_Revision(holder.get()) != seen) {
            return Status::Taken(HeldText(machine, HostOf(kvEntry_ValueString(holder.get()))));
        }
        seen = kvEntry_Revision(holder.get());
    }
    return Status::Stopped();
}

NatsLease::NatsLease(const NatsConnection& connection, Store store, std::string machine,
                     std::string holder, std::uint64_t revision)
    : connection_(&connection),
      store_(std::move(store)),
      machine_(std::move(machine)),
      holder_(std::move(holder)),
      revision_(revision),
      renewer_([this](std::stop_token stop) { Renew(stop); }) {}

NatsLease::~NatsLease() {
    renewer_.request_stop();
    renewer_.join();
    if (!Lost().empty()) return;
    // Gives the name back at once, unless another relay holds it by now: a
    // delete marker written only over this relay's own last revision.
    std::string subject = kKeyPrefix + std::string(kLeaseBucket) + "." + machine_;
    natsMsg* marker = nullptr;
    if (natsMsg_Create(&marker, subject.c_str(), nullptr, nullptr, 0) != NATS_OK) return;
    natsMsgHeader_Set(marker, "KV-Operation", "DEL");
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.ExpectLastSubjectSeq = revision_;
    options.MaxWait = 250;  // a server that does not answer soon lets the name expire instead
    js_PublishMsg(nullptr, connection_->JetStream(), marker, &options, nullptr);
    natsMsg_Destroy(marker);
}

std::string NatsLease::Lost() const {
    std::lock_guard<std::mutex> hold(lostLock_);
    return lost_;
}

void NatsLease::Renew(const std::stop_token& stop) {
    std::mutex sleepLock;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> sleeping(sleepLock);
    for (;;) {
        wake.wait_for(sleeping, stop, kRenewEvery, [] { return false; });
        if (stop.stop_requested()) return;
        std::uint64_t revision = 0;
        if (kvStore_Update(&revision, store_.get(), machine_.c_str(), holder_.data(),
                           static_cast<int>(holder_.size()), revision_) == NATS_OK) {
            revision_ = revision;
            continue;
        }
        natsStatus status;
        Entry holder = Holder(store_.get(), machine_, status);
        if (status == NATS_NOT_FOUND) {
            // Forgotten while the server was away: take it again.
            if (kvStore_Create(&revision, store_.get(), machine_.c_str(), holder_.data(),
                               static_cast<int>(holder_.size())) == NATS_OK) {
                revision_ = revision;
            }
            continue;
        }
        if (!holder || kvEntry_Revision(holder.get()) == revision_) continue;  // try again
        std::lock_guard<std::mutex> hold(lostLock_);
        lost_ = "another relay took the machine name " + machine_ + ", on host " +
                HostOf(kvEntry_ValueString(holder.get())) + ", while this one could not renew it";
        return;
    }
}

}  // namespace forumwright
