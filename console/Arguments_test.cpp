/*
 * Tests ParseArguments and SettingsFiles by feeding argument lists, and sometimes settings files
 * written into a TempFolder, then reading the Options, NatsOptions or error cause that come back.
 * Most tests are tables of cases, and each case is labelled with its arguments so a failure names
 * the input. Success means ok() with an empty cause. A command-line mistake must be refused(),
 * while a bad settings file must fail without being refused. SettingsTest gives each test its own
 * folder. The last test changes and then restores XDG_CONFIG_HOME and HOME.
 */
#include "console/Arguments.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>

#include "console/ExitCodes.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::TempFolder;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

// Words that do not start with "-" are folders, wherever they stand around --once. After "--",
// even "--once" and "-x" count as folders. An unknown option, or a lone "-", is refused.
TEST(ParseArgumentsTest, OnceAndFolders) {
    struct Case {
        Texts arguments;
        bool valid;
        bool once;
        Texts folders;
    } cases[] = {
        {{}, true, false, {}},
        {{"--once"}, true, true, {}},
        {{"a", "--once", "b"}, true, true, {"a", "b"}},
        {{"--", "--once", "-x"}, true, false, {"--once", "-x"}},
        {{"--bogus"}, false, false, {}},
        {{"-"}, false, false, {}},
    };
    for (const Case& c : cases) {
        // No settings files are passed, so only the command line decides.
        Result<Arguments> parsed = ParseArguments(c.arguments);
        ASSERT_EQ(parsed.ok(), c.valid) << ::testing::PrintToString(c.arguments);
        // A failure must carry a cause and a success must not, so both ways are checked against
        // `valid`.
        EXPECT_EQ(parsed.status().cause().empty(), c.valid)
            << ::testing::PrintToString(c.arguments);
        if (!parsed.ok()) continue;
        ASSERT_TRUE(parsed->options) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed->options->once, c.once) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed->options->folders, c.folders) << ::testing::PrintToString(c.arguments);
    }
    // --once without --server leaves nats empty: this is the relay on one machine.
    EXPECT_FALSE(ParseArguments({"--once"})->options->nats);
}

// --server together with --machine makes nats. Replicas default to 1 when neither the command line
// nor a file names them. The refused cases cover a missing --machine or --server, a machine name
// with a dot, --machine with no value, --once beside --server, a NATS option without --server, 6
// replicas (the range is 1 to 5), and "2x", which is not a whole number.
TEST(ParseArgumentsTest, AcrossMachines) {
    struct Case {
        Texts arguments;
        bool valid;
        std::string machine;
        Texts forums;
        Texts folders;
        int replicas;
    } cases[] = {
        {{"--server", "nats://h:4222", "--machine", "alpha"}, true, "alpha", {}, {}, 1},
        {{"--server", "u", "--machine", "m", "--forum", "A", "--forum", "b c", "f", "--replicas",
          "3"},
         true,
         "m",
         {"A", "b c"},
         {"f"},
         3},
        {{"--server", "u"}, false, "", {}, {}, 1},
        {{"--machine", "m"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine", "a.b"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine", "m", "--once"}, false, "", {}, {}, 1},
        {{"--forum", "A"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine", "m", "--replicas", "6"}, false, "", {}, {}, 1},
        {{"--server", "u", "--machine", "m", "--replicas", "2x"}, false, "", {}, {}, 1},
    };
    for (const Case& c : cases) {
        Result<Arguments> parsed = ParseArguments(c.arguments);
        ASSERT_EQ(parsed.ok(), c.valid) << ::testing::PrintToString(c.arguments);
        if (!parsed.ok()) continue;
        ASSERT_TRUE(parsed->options) << ::testing::PrintToString(c.arguments);
        // Every valid case here names a server, so nats must be present before its fields are
        // read.
        ASSERT_TRUE(parsed->options->nats) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed->options->nats->machine, c.machine);
        EXPECT_EQ(parsed->options->nats->forums, c.forums);
        EXPECT_EQ(parsed->options->nats->replicas, c.replicas);
        EXPECT_EQ(parsed->options->folders, c.folders);
    }
}

// Every usage error says in one line what is wrong, and the usage follows.
TEST(ParseArgumentsTest, EachUsageErrorSaysWhatIsWrong) {
    // Each expected text is the whole cause, compared exactly, so a change of wording in
    // ParseArguments must be made here too.
    struct Case {
        Texts arguments;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "The following argument was not expected: --bogus"},
        {{"-"}, "\"-\" is no option"},
        {{"--server", "u"}, "--machine is missing: name this machine"},
        {{"--server", "u", "--machine", "a.b"},
         "--machine \"a.b\" is no machine name: letters, digits, - and _ only"},
        {{"--server", "u", "--machine"}, "--machine: 1 required TEXT missing"},
        {{"--machine", "m"}, "--server is missing: the NATS options need a server"},
        {{"--server", "u", "--machine", "m", "--once"},
         "--once is for the relay on one machine, not with --server"},
        {{"--server", "u", "--machine", "m", "--replicas", "6"},
         "--replicas: Value 6 not in range 1 to 5"},
        {{"--create-stream"}, "--create-stream needs --server"},
        {{"--create-stream", "--server", "u", "f"}, "--create-stream serves no FOLDER"},
        {{"--help", "--version"}, "--help and --version stand alone"},
        {{"--help", "f"}, "--help and --version stand alone"},
        {{"--make-logins"}, "--make-logins: 1 required TEXT missing"},
        {{"--make-logins", ""}, "--make-logins needs a folder"},
        {{"--make-logins", "l", "--server", "u"}, "--make-logins takes only machine names"},
        {{"--make-logins", "l", "--once"}, "--make-logins takes only machine names"},
    };
    for (const Case& c : cases) {
        Result<Arguments> parsed = ParseArguments(c.arguments);
        EXPECT_FALSE(parsed.ok()) << c.error;
        EXPECT_EQ(parsed.status().cause(), c.error);
        // Every one of these is the command line's fault, so the status must be refused rather
        // than merely failed.
        EXPECT_TRUE(parsed.status().refused()) << c.error;
        // The cause stays on one line, because the usage text follows it.
        EXPECT_EQ(parsed.status().cause().find('\n'), std::string::npos) << c.error;
    }
}

// The administrator's stream needs no machine.
TEST(ParseArgumentsTest, CreateStream) {
    // --create-stream needs only --server; unlike the relay, it is not refused for lacking
    // --machine.
    Result<Arguments> parsed =
        ParseArguments({"--create-stream", "--server", "u", "--replicas", "3"});
    // ok() is checked first so that options is never read from a failed result.
    ASSERT_TRUE(parsed.ok() && parsed->options) << parsed.status().cause();
    EXPECT_TRUE(parsed->options->createStream);
    EXPECT_EQ(parsed->options->nats->server, "u");
    EXPECT_EQ(parsed->options->nats->replicas, 3);
}

// --help gives no options, only text to print.
TEST(ParseArgumentsTest, HelpListsEveryExitCode) {
    Result<Arguments> help = ParseArguments({"--help"});
    ASSERT_TRUE(help.ok()) << help.status().cause();
    EXPECT_FALSE(help->options);
    // The text must open with the usage and then hold one line per exit code, two spaces, the
    // code, two spaces and its meaning.
    EXPECT_TRUE(help->print.starts_with(kUsageText)) << help->print;
    for (const ExitCode& exit : kExitCodes) {
        std::string line = "  " + std::to_string(exit.code) + "  " + exit.meaning + "\n";
        EXPECT_NE(help->print.find(line), std::string::npos) << line;
    }
    // FORUMWRIGHT_VERSION is joined to the literal at compile time, so the expected line follows
    // whatever version the build defines.
    EXPECT_EQ(ParseArguments({"--version"})->print, "uvo-console " FORUMWRIGHT_VERSION "\n");
}

// The logins are made on the administrator's machine: the names that
// follow the folder are machines, and the settings files, which may name
// that machine's own relay, are not read.
TEST(ParseArgumentsTest, MakeLogins) {
    TempFolder folder;
    // This file names a server and a machine, which would make nats if it were read.
    WriteBytes(folder / "relay.conf", "server = nats://elsewhere:4222\nmachine = desk\n");
    // After the folder "logins", the words "office-1" and "office-2" are taken as machines to add,
    // not as participant folders.
    Result<Arguments> parsed = ParseArguments({"--make-logins", "logins", "office-1", "office-2"},
                                              {folder / "relay.conf"});
    ASSERT_TRUE(parsed.ok() && parsed->options) << parsed.status().cause();
    EXPECT_EQ(parsed->options->loginsFolder, "logins");
    EXPECT_EQ(parsed->options->machines, (Texts{"office-1", "office-2"}));
    EXPECT_TRUE(parsed->options->folders.empty());
    // nats staying empty shows the settings file was never read.
    EXPECT_FALSE(parsed->options->nats);
}

// Write puts `text` into a file of the test's own folder and returns its path, ready to pass as a
// settings file.
class SettingsTest : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& text) {
        WriteBytes(folder_ / name, text);
        return folder_ / name;
    }
    TempFolder folder_;
};

// The command line wins over the user's file, the user's file over the
// administrator's; what nobody sets keeps its default.
TEST_F(SettingsTest, TheCommandLineThenTheUsersFileThenTheAdministrators) {
    // The server value is quoted and holds a comma. The quotes are stripped and the comma stays
    // part of one value.
    std::string administrator = Write("system.conf",
                                      "# every machine\n"
                                      "server = \"tls://a:4222,tls://b:4222\"\n"
                                      "ca = /etc/ssl/forum-ca.pem\n"
                                      "replicas = 3\n"
                                      "machine = from-admin\n"
                                      "forum = [\"Admin\"]\n");
    std::string user = Write("user.conf",
                             "machine = office-1\n"
                             "forum = [\"Agorant\", \"b c\"]\n"
                             "credentials = /home/u/.config/forumwright/credentials\n");
    // The files are given winning first: the user's, the administrator's, then a path that does
    // not exist. The missing file adds nothing and is no error.
    Result<Arguments> parsed =
        ParseArguments({"--replicas", "5", "folder"}, {user, administrator, folder_ / "missing"});
    ASSERT_TRUE(parsed.ok() && parsed->options) << parsed.status().cause();
    const NatsOptions& nats = *parsed->options->nats;
    EXPECT_EQ(nats.server, "tls://a:4222,tls://b:4222");
    EXPECT_EQ(nats.caFile, "/etc/ssl/forum-ca.pem");
    // The command line's 5 beats the administrator's 3.
    EXPECT_EQ(nats.replicas, 5);
    // The user's machine beats "from-admin", and credentials come only from the user's file.
    EXPECT_EQ(nats.machine, "office-1");
    // The user's list replaces the administrator's ["Admin"]; the two are not merged.
    EXPECT_EQ(nats.forums, (Texts{"Agorant", "b c"}));
    EXPECT_EQ(nats.credentialsFile, "/home/u/.config/forumwright/credentials");
    EXPECT_EQ(parsed->options->folders, Texts{"folder"});

    // --server is not on this command line; it comes from the administrator's file, so nats is
    // still made.
    parsed = ParseArguments({"--machine", "office-9", "--forum", "Z"}, {user, administrator});
    ASSERT_TRUE(parsed.ok() && parsed->options) << parsed.status().cause();
    EXPECT_EQ(parsed->options->nats->machine, "office-9");
    // One --forum on the command line replaces the user's two-forum list entirely.
    EXPECT_EQ(parsed->options->nats->forums, Texts{"Z"});
    // No --replicas this time, so the administrator's 3 holds.
    EXPECT_EQ(parsed->options->nats->replicas, 3);
}

// Without settings files the relay on one machine runs as before.
TEST_F(SettingsTest, NoFilesNoNats) {
    // Two settings paths that do not exist behave as no settings at all: no server, so no nats.
    Result<Arguments> parsed = ParseArguments({"--once"}, {folder_ / "a", folder_ / "b"});
    ASSERT_TRUE(parsed.ok() && parsed->options) << parsed.status().cause();
    EXPECT_FALSE(parsed->options->nats);
}

// How many recent messages a folder that starts following gets: 100 unless
// the command line or a settings file says otherwise, 0 to 10000.
TEST_F(SettingsTest, History) {
    std::string user = Write("user.conf", "history = 25\n");
    // Every case starts from a valid relay command line, so only history decides whether parsing
    // succeeds.
    const std::string base[] = {"--server", "u", "--machine", "m"};
    struct Case {
        Texts arguments;  // after the base
        Texts files;
        std::optional<int> history;  // none: refused
    } cases[] = {
        {{}, {}, 100},
        {{"--history", "0"}, {}, 0},
        {{"--history", "10000"}, {}, 10000},
        {{}, {user}, 25},
        {{"--history", "3"}, {user}, 3},
        {{"--history", "10001"}, {}, std::nullopt},
        {{"--history", "-1"}, {}, std::nullopt},
        {{"--history", "many"}, {}, std::nullopt},
        {{"--history"}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        Texts arguments(std::begin(base), std::end(base));
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Result<Arguments> parsed = ParseArguments(arguments, c.files);
        std::string label = ::testing::PrintToString(arguments);
        // An empty `history` means the case must fail, so ok() has to match has_value().
        ASSERT_EQ(parsed.ok(), c.history.has_value()) << label << parsed.status().cause();
        if (c.history) {
            EXPECT_EQ(parsed->options->nats->history, *c.history) << label;
        }
    }
}

// How many days entries sent are kept to be sent again: 30 unless the
// command line or a settings file says otherwise, 1 to 3650.
TEST_F(SettingsTest, KeepSent) {
    std::string user = Write("user.conf", "keep-sent = 60\n");
    const std::string base[] = {"--server", "u", "--machine", "m"};
    struct Case {
        Texts arguments;  // after the base
        Texts files;
        std::optional<int> days;  // none: refused
    } cases[] = {
        {{}, {}, 30},
        {{"--keep-sent", "1"}, {}, 1},
        {{}, {user}, 60},
        {{"--keep-sent", "7"}, {user}, 7},
        {{"--keep-sent", "0"}, {}, std::nullopt},
        {{"--keep-sent", "3651"}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        Texts arguments(std::begin(base), std::end(base));
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Result<Arguments> parsed = ParseArguments(arguments, c.files);
        std::string label = ::testing::PrintToString(arguments);
        ASSERT_EQ(parsed.ok(), c.days.has_value()) << label << parsed.status().cause();
        if (c.days) {
            EXPECT_EQ(parsed->options->nats->keepSentDays, *c.days) << label;
        }
    }
}

// A bad settings file is not refused, since it is not the command line's fault. Its cause starts
// with the file's path.
TEST_F(SettingsTest, AFileItCannotTakeIsNamed) {
    struct Case {
        std::string text;
        std::string error;  // after the file's path
    } cases[] = {
        {"verbose = 1\n",
         " names \"verbose\", which is no setting (server, machine, forum, ca, credentials, "
         "replicas, history or keep-sent)"},
        {"once = true\n",
         " names \"once\", which is no setting (server, machine, forum, ca, credentials, "
         "replicas, history or keep-sent)"},
        {"[relay]\nserver = u\n",
         " names \"relay\", which is no setting (server, machine, forum, ca, credentials, "
         "replicas, history or keep-sent)"},
        {"server = u\nmachine = m\nreplicas = 9\n", ": --replicas: Value 9 not in range 1 to 5"},
        {"server = u\nmachine = m\nhistory = -1\n",
         ": --history: Value -1 not in range 0 to 10000"},
    };
    for (const Case& c : cases) {
        std::string file = Write("relay.conf", c.text);
        Result<Arguments> parsed = ParseArguments({}, {file});
        EXPECT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.status().cause(), file + c.error);
        EXPECT_FALSE(parsed.status().refused()) << c.text;
    }
    std::string unreadable = Write("secret.conf", "server = u\n");
    ::chmod(unreadable.c_str(), 0);
    // Root ignores file permissions and could still read the file, so the check runs only for
    // other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(ParseArguments({}, {unreadable}).status().cause(),
                  "cannot read " + unreadable + ": Permission denied");
    }
}

// The user's file comes before /etc/forumwright/relay.conf.
TEST(SettingsFilesTest, TheUsersFileFirst) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string saved = config ? config : "";
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    // An absolute XDG_CONFIG_HOME is used as the config folder.
    EXPECT_EQ(SettingsFiles(),
              (Texts{"/x/config/forumwright/relay.conf", "/etc/forumwright/relay.conf"}));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    // A relative XDG_CONFIG_HOME is passed over, and HOME with ".config" is used in its place.
    EXPECT_EQ(SettingsFiles(),
              (Texts{"/home/u/.config/forumwright/relay.conf", "/etc/forumwright/relay.conf"}));
    // The variable is put back as it was: set again if it had a value, removed if it had none.
    // This keeps later tests unaffected.
    if (config) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    if (!config) ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace forumwright
