/*
 * Turns uvo-console's arguments into Options with CLI11, then fills each option still unset from
 * the settings files in the order given, so the command line wins over every file and an earlier
 * file wins over a later one. --help and --version return text to print without reading any file.
 * --make-logins skips the files and turns the positional words into machine names. NatsOptions is
 * attached only when some NATS option was set, and CheckTogether then refuses combinations that
 * contradict each other. SettingsFiles supplies the file order.
 */
#include "console/Arguments.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "console/ExitCodes.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

constexpr char kHelpText[] =
    "Delivers each SPREAD line that Forumwright appends to WorkDir/UVOC/Input.POF\n"
    "as one entry into the forum's inbox in every FOLDER (its own folder when none\n"
    "is named). WorkDir is $UVO, else $TEMP, else $TMP, else its own folder.\n"
    "  --once  deliver what is queued, then exit\n"
    "With --server it takes part in forums across machines through a NATS\n"
    "JetStream server: it publishes every SPREAD line of the queue, and delivers\n"
    "into the FOLDERs every message of a forum they follow (an inbox of the forum\n"
    "is there, or --forum names it). --machine names this machine (letters,\n"
    "digits, - and _; one name per machine). The login comes from\n"
    "UVO_NATS_USER and UVO_NATS_PASSWORD, or from a --credentials file of two\n"
    "lines (user, password) that only its owner can read; not from both. --ca\n"
    "FILE: TLS with that CA, the server's host name checked. --replicas: copies\n"
    "of the stream when this relay creates it. --history N: a folder that starts\n"
    "following a forum first gets that forum's last N messages still on the server\n"
    "(default 100, 0 for none). --keep-sent DAYS: how long this machine keeps\n"
    "what it sent, to send it again to a machine that missed it (default 30).\n"
    "--create-stream makes the stream and the bucket\n"
    "of machine names with the administrator's login, then exits.\n"
    "--make-logins FOLDER [MACHINE...] makes in FOLDER the server's logins file,\n"
    "forum-logins.conf, and a credentials file for the administrator and each\n"
    "MACHINE that has none (mode 600, a new random password); the logins file\n"
    "holds every login whose credentials file FOLDER holds, passwords as bcrypt\n"
    "hashes.\n"
    "Settings: ~/.config/forumwright/relay.conf (or under $XDG_CONFIG_HOME), then\n"
    "/etc/forumwright/relay.conf, lines \"name = value\" naming the options server,\n"
    "machine, forum, ca, credentials, replicas, history and keep-sent; the command\n"
    "line wins,\n"
    "then the user's file.\n";

// The options that a settings file may set: all but the one-off requests
// and the folders.
CLI::App& Declare(CLI::App& app, Options& options, NatsOptions& nats, bool& help, bool& version) {
    // With no name given, CLI11 removes its built-in help flag, so --help is a plain flag stored
    // in `help` and answered by ParseArguments rather than by CLI11 printing and throwing.
    app.set_help_flag();
    // configurable(false) marks what a settings file may not set; ReadSettings refuses a file that
    // names such an option.
    app.add_flag("--help", help)->configurable(false);
    app.add_flag("--version", version)->configurable(false);
    app.add_flag("--once", options.once)->configurable(false);
    app.add_flag("--create-stream", options.createStream)->configurable(false);
    app.add_option("--make-logins", options.loginsFolder)->configurable(false);
    app.add_option("--server", nats.server);
    app.add_option("--machine", nats.machine);
    // Each --forum takes one name; repeat the option for more, so a following word falls to
    // FOLDER.
    app.add_option("--forum", nats.forums)->allow_extra_args(false);
    app.add_option("--ca", nats.caFile);
    app.add_option("--credentials", nats.credentialsFile);
    app.add_option("--replicas", nats.replicas)->check(CLI::Range(1, 5));
    app.add_option("--history", nats.history)->check(CLI::Range(0, kMaxHistory));
    app.add_option("--keep-sent", nats.keepSentDays)->check(CLI::Range(1, 3650));
    // With --make-logins, ParseArguments moves these words into options.machines.
    app.add_option("FOLDER", options.folders)->configurable(false);
    return app;
}

// Fills from the settings file `path` each option not set yet; Failed,
// saying what is wrong with the file. A missing file is no settings.
Status ReadSettings(CLI::App& app, const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        // errno after the failed open separates a missing file, which counts as no settings, from
        // one that exists but cannot be read.
        return errno == ENOENT ? Status::Ok() : Status::SystemFailed("cannot read " + path);
    }
    try {
        // An item under an INI [section] has parents, and such an item is never matched to an
        // option, so it is refused under its section's name.
        for (const CLI::ConfigItem& item : CLI::ConfigINI().from_config(file)) {
            CLI::Option* option =
                item.parents.empty() ? app.get_option_no_throw("--" + item.name) : nullptr;
            if (!option || !option->get_configurable()) {
                std::string name = item.parents.empty() ? item.name : item.parents.front();
                return Status::Failed(
                    path + " names \"" + name +
                    "\", which is no setting (server, machine, forum, ca, credentials, "
                    "replicas, history or keep-sent)");
            }
            // A count above zero means the command line or an earlier file already set this
            // option, so it keeps that value.
            if (option->count() > 0) continue;
            // add_result raises count(), so later files skip this option; run_callback stores the
            // value in the bound variable.
            option->add_result(item.inputs);
            option->run_callback();
        }
    } catch (const CLI::Error& error) {
        return Status::Failed(path + ": " + error.what());
    }
    return Status::Ok();
}

bool AnyNatsOption(const CLI::App& app) {
    // --keep-sent is not in this list, so setting it alone does not enable the NATS mode. Values
    // from settings files count here too, so a file naming only server enables it.
    for (const char* name :
         {"--server", "--machine", "--forum", "--ca", "--credentials", "--replicas", "--history"}) {
        if (app.count(name) > 0) return true;
    }
    return false;
}

// Refused, saying what is missing or contradictory once everything is read.
Status CheckTogether(const Options& options) {
    // Settings files are not read in this mode, so only NATS options given on the command line can
    // cause the refusal.
    if (!options.loginsFolder.empty()) {
        return options.nats || options.once || options.createStream
                   ? Status::Refused("--make-logins takes only machine names")
                   : Status::Ok();
    }
    if (!options.nats) {
        return options.createStream ? Status::Refused("--create-stream needs --server")
                                    : Status::Ok();
    }
    const NatsOptions& nats = *options.nats;
    // Checks run in this order, so "--once --create-stream --server URL" is refused for --once
    // before --create-stream is looked at.
    if (options.once) {
        return Status::Refused("--once is for the relay on one machine, not with --server");
    }
    if (nats.server.empty()) {
        return Status::Refused("--server is missing: the NATS options need a server");
    }
    // Creating the stream needs no machine name, so this returns before the --machine checks.
    if (options.createStream) {
        return options.folders.empty() ? Status::Ok()
                                       : Status::Refused("--create-stream serves no FOLDER");
    }
    if (nats.machine.empty()) return Status::Refused("--machine is missing: name this machine");
    if (!IsMachineName(nats.machine)) {
        return Status::Refused("--machine \"" + nats.machine +
                               "\" is no machine name: letters, digits, - and _ only");
    }
    return Status::Ok();
}

}  // namespace

const char kUsageText[] =
    "usage: uvo-console [--once] [FOLDER...]\n"
    "       uvo-console --server URL --machine NAME [--forum NAME]... [--ca FILE]"
    " [--credentials FILE] [--replicas 1-5] [--history N] [--keep-sent DAYS] [FOLDER...]\n"
    "       uvo-console --create-stream --server URL [--ca FILE] [--credentials FILE]"
    " [--replicas 1-5]\n"
    "       uvo-console --make-logins FOLDER [MACHINE...]\n"
    "       uvo-console --help | --version\n";

Result<Arguments> ParseArguments(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& settingsFiles) {
    Options options;
    NatsOptions nats;
    bool help = false, version = false;
    CLI::App app("", "uvo-console");
    Declare(app, options, nats, help, version);
    // CLI11 takes a lone "-" for a folder; it has always been no option here.
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        if (argument == "-") return Status::Refused("\"-\" is no option");
    }
    try {
        // CLI11's vector overload of parse reads the arguments in reverse order, taking each from
        // the back.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return Status::Refused(error.what());
    }
    Arguments result;
    if (help || version) {
        // "--help --once" is refused; --help or --version must be the only argument.
        if (arguments.size() != 1) return Status::Refused("--help and --version stand alone");
        result.print = help ? std::string(kUsageText) + kHelpText + ExitCodesText()
                            : "uvo-console " FORUMWRIGHT_VERSION "\n";
        return result;
    }
    // The logins are made on the administrator's machine, whatever relay it
    // may run itself.
    bool makeLogins = app.count("--make-logins") > 0;
    // With --make-logins the loop runs over an empty list, so no settings file can add NATS
    // options or --once to that mode.
    for (const std::string& file : makeLogins ? std::vector<std::string>{} : settingsFiles) {
        if (Status read = ReadSettings(app, file); !read.ok()) return read;
    }
    if (makeLogins && options.loginsFolder.empty())
        return Status::Refused("--make-logins needs a folder");
    // std::exchange hands the folders over as machine names and leaves folders empty, so they
    // serve no relay.
    if (makeLogins) options.machines = std::exchange(options.folders, {});
    // nats holds any values read, but it is attached only when some NATS option was set.
    if (AnyNatsOption(app)) options.nats = std::move(nats);
    if (Status together = CheckTogether(options); !together.ok()) return together;
    result.options = std::move(options);
    return result;
}

// Yields the user's file, then /etc/forumwright/relay.conf, the order in which ParseArguments
// gives files priority.
std::vector<std::string> SettingsFiles() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::vector<std::string> files;
    // A relative XDG_CONFIG_HOME is ignored and HOME is used instead; a relative HOME adds no user
    // file, leaving only the /etc file.
    if (config && config[0] == '/') {
        files.push_back(std::string(config) + "/forumwright/relay.conf");
    } else if (home && home[0] == '/') {
        files.push_back(std::string(home) + "/.config/forumwright/relay.conf");
    }
    files.push_back("/etc/forumwright/relay.conf");
    return files;
}

}  // namespace forumwright
