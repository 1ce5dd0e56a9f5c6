// A message of the client library, destroyed with its owner.
#pragma once

#include <nats/nats.h>

#include <memory>

namespace forumwright {

using Message = std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)>;

}  // namespace forumwright
