// Where the relay's user name and password for the NATS server come from.
//
// Never from the command line, where every user of the machine can read
// them (ps, /proc): from the environment, UVO_NATS_USER and
// UVO_NATS_PASSWORD, or else from a credentials file that only its owner
// can read. The password appears in no message this module gives.
#pragma once

#include <string>
#include <string_view>

#include "storage/Status.h"

namespace forumwright {

struct NatsLogin {
    std::string user;  // empty: connect without a login
    std::string password;
};

// UVO_NATS_USER and UVO_NATS_PASSWORD when the user name is set; an error
// when a credentials file is named too, since the two may name different
// users and neither should silently win. Else, when
// `credentialsFile` is not empty, its first line is the user and its second
// the password (a line end of LF or CR LF); the file must be a plain file of
// this process's user that neither group nor others may read or write.
// Else no login. Failed, saying why, when no login could be had.
Result<NatsLogin> LoadNatsLogin(const std::string& credentialsFile);

// The user and password of `credentialsFile` alone, held to the same rules.
Result<NatsLogin> ReadCredentialsFile(const std::string& credentialsFile);

// Whether the CA file, if any, can be opened; Failed, saying why in one
// line, when it cannot: the client library would only say that it failed.
Status CheckCaFile(const std::string& caFile);

// True when a server URL (one of several joined by ",") carries a user or a
// password ("nats://user:secret@host:4222"), which the command line must not.
bool UrlCarriesLogin(std::string_view urls);

}  // namespace forumwright
