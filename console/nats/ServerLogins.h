// The server's logins file and the machines' credentials files, made from
// a list of machine names.
//
// A block per machine copied by hand and edited in three places is how an
// office of thirty machines gets one wrong, so every block comes from one
// template. The folder the administrator keeps them in is the list: each
// login is a credentials file there (user, password; mode 0600), one to
// copy to its machine, and the logins file is made again from all of them.
// So a machine added later leaves the others' passwords as they are, and a
// machine removed is a credentials file deleted. The server's file holds
// bcrypt hashes, so it gives away no password; only a machine's own
// credentials file holds that machine's.
#pragma once

#include <string>
#include <vector>

#include "storage/Status.h"

namespace forumwright {

// The login that may do anything: it makes the stream (--create-stream).
inline constexpr char kAdministratorUser[] = "forum-admin";
// The server's file in the logins folder; the server's configuration
// includes it.
inline constexpr char kServerLoginsFile[] = "forum-logins.conf";

// A user of the logins file and what stands there for its password: its
// bcrypt hash, or the password itself (nats-server takes both).
struct ServerLogin {
    std::string user;
    std::string password;
};

// The logins file: a comment saying what each login may do and how to add
// one, the administrator's login with every permission, then each of
// `machines` (named by IsMachineName) with its least-privilege block.
std::string ServerLoginsText(const ServerLogin& administrator,
                             const std::vector<ServerLogin>& machines);

// In `folder` (made, mode 0700, when missing): a credentials file
// "<user>.credentials" for the administrator and for each of `machines`
// that has none, with a new password from the system's random source; then
// the logins file, replaced whole, with every login whose credentials file
// the folder holds, machines in the order of their names. A credentials
// file that is not its owner's alone, or that names another user, fails
// the whole and changes nothing. `made` receives a line for each new
// credentials file and one for the logins file. Failed, with the cause, when the folder or a file
// in it cannot be used.
Status MakeServerLogins(const std::string& folder, const std::vector<std::string>& machines,
                        std::string& made);

}  // namespace forumwright
