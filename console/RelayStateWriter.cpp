#include "console/StatusRecord.h"

#include <utility>

namespace forumwright {

StatusRecord::StatusRecord(std::string folder, StatusLog& log, std::string servers)
    : folder_(std::move(folder)), log_(&log), servers_(std::move(servers)) {}

void StatusRecord::Set(RelayState state) { Set(state, servers_); }

void StatusRecord::Set(RelayState state, const std::string& server) {
    if (state == state_ && server == server_) return;
    state_ = state;
    server_ = server;
    Status written = WriteRelayStatus(folder_, CurrentStatus(state, server));
    if (!written.ok()) log_->Line(written.cause());
}

}  // namespace forumwright
