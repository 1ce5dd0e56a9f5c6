// What the relay is asked to do: its command line, completed by its
// settings files.
//
// The settings files hold what the command line would otherwise repeat on
// every machine: an administrator's /etc/forumwright/relay.conf (servers,
// CA file, replicas) and the user's own ~/.config/forumwright/relay.conf
// (forums, machine name, credentials file, history). Each line is "name = value"
// with the name of a long option and "#" starting a comment; a list is
// ["A", "B"]. The command line wins over both files, the user's file over
// the administrator's; a list from one place replaces, not extends, one
// from another.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/NatsOptions.h"
#include "storage/Status.h"

namespace forumwright {

struct Options {
    bool once = false;                  // deliver what is queued, then exit
    bool createStream = false;          // make the stream on the server, then exit
    std::string loginsFolder;           // make the server's logins there, then exit
    std::vector<std::string> machines;  // with loginsFolder: the machines to add
    std::vector<std::string> folders;   // participant folders named by the user
    std::optional<NatsOptions> nats;    // with --server: the relay across machines
};

struct Arguments {
    std::optional<Options> options;  // what to run; none for --help or --version
    std::string print;               // what --help or --version print
};

// Reads "[--once] [FOLDER...]", "--server URL --machine NAME [--forum
// NAME]... [--ca FILE] [--credentials FILE] [--replicas 1-5] [--history N] [--keep-sent DAYS]
// [FOLDER...]"
// or "--create-stream --server URL [--ca FILE] [--credentials FILE]
// [--replicas 1-5]", or "--make-logins FOLDER [MACHINE...]", or "--help"
// or "--version" alone; "--" ends the
// options. `settingsFiles` are read in turn, each filling only what neither
// the command line nor an earlier file set; a missing file is no settings.
// --make-logins reads no settings file. Each failure says in one line what
// is wrong: Refused, the command line's fault, which the usage follows, for
// an unknown option, an option without its value, a value out of range,
// --machine missing or not a machine name, a NATS option without --server
// or --once with --server; Failed for an unknown setting or a value out of
// range in a settings file, or one it cannot read.
Result<Arguments> ParseArguments(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& settingsFiles = {});

// The settings files in the order that ParseArguments reads them, the
// winning one first: relay.conf in forumwright/ of $XDG_CONFIG_HOME (else
// of ~/.config), then /etc/forumwright/relay.conf.
std::vector<std::string> SettingsFiles();

// The usage lines that follow a usage error.
extern const char kUsageText[];

}  // namespace forumwright
