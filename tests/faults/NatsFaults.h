// What the fault tests of the inbound side across machines share: a
// machine's folders, messages published to a real nats-server, and the
// inbound side run as a relay (started again) runs it.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/TestFiles.h"

namespace forumwright::testing {

inline const std::string kFaultMachine = "alpha";

// Two program folders that follow the forum "Agorant", and a WorkDir
// holding the relay's done mark and kept record.
struct InboundFolders {
    TempFolder first, second, work;

    std::vector<std::string> Folders() const { return {first.Path(), second.Path()}; }
    std::string Mark() const { return work / "done"; }
    std::string Kept() const { return work / "kept"; }
    // The entry texts of each folder's inbox; none for a missing one.
    std::vector<std::string> Inbox(const TempFolder& folder) const;
    // Removes the inboxes, the mark and the record.
    void Clear() const;
};

// Publishes `text` as a message of the forum "Agorant".
void Publish(natsConnection* connection, const std::string& text);

// The stream's last sequence; -1 when the server does not say.
long StreamLast(jsCtx* jetStream);

// Deletes the stream, makes it again and publishes `texts`; waits until the
// stream has them all. Gives what went wrong, or "".
std::string PublishAfresh(const std::string& url, const std::vector<std::string>& texts);

// Runs the inbound side of the machine into `folders` as a relay started
// afresh does (its consumer made after the mark), stepping until
// every inbox holds `count` entries, at most `steps` steps. `arm` runs
// right before the first step. Gives what it threw, or "".
std::string RunInbound(const std::string& url, const InboundFolders& folders, std::size_t count,
                       int steps, const std::function<void()>& arm = {});

}  // namespace forumwright::testing
