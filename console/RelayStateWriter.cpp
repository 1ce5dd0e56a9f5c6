/*
 * Rewrites the relay state record in its folder only when the state or the server changes, and
 * logs a write that fails.
 */
#include "console/RelayStateWriter.h"

#include <utility>

namespace forumwright {

RelayStateWriter::RelayStateWriter(std::string folder, RelayLog& log, std::string servers)
    : folder_(std::move(folder)), log_(&log), servers_(std::move(servers)) {}

void RelayStateWriter::Set(RelayState state) { Set(state, servers_); }

void RelayStateWriter::Set(RelayState state, const std::string& server) {
    // state_ starts empty, so the first Set always writes; a failed write is not retried until the
    // state or server changes.
    if (state == state_ && server == server_) return;
    state_ = state;
    server_ = server;
    Status written = WriteRelayState(folder_, CurrentRelayState(state, server));
    if (!written.ok()) log_->Line(written.cause());
}

}  // namespace forumwright
