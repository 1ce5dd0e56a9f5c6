/*
 * Tests MakeServerLogins and ServerLoginsText. The shipped example must equal what
 * ServerLoginsText renders from its own logins. A fixture runs MakeServerLogins in a temporary
 * folder, reads each "<user>.credentials" file back as a user line and a password line, and parses
 * the server's logins file with a regex into user and hash pairs. The cases check four things:
 * clear passwords stay out of the server file, its hashes verify with crypt_r, files get mode
 * 0600, and later runs keep existing passwords and drop logins whose credentials are gone. A
 * refused run writes nothing.
 */
#include "console/nats/ServerLogins.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

// The logins a logins file holds, as its users and password fields.
std::vector<ServerLogin> LoginsIn(const std::string& text) {
    // Takes the user up to the first comma and the quoted password field: `{ user: office-1,
    // password: "$2b$..."` gives user "office-1" and the hash; a user with a comma or a password
    // with a quote would not match.
    static const std::regex kLogin(R"(\{ user: ([^,]+), password: "([^"]*)\")");
    std::vector<ServerLogin> logins;
    // Matches come back in file order, which the tests compare against directly.
    for (std::sregex_iterator it(text.begin(), text.end(), kLogin), end; it != end; ++it) {
        logins.push_back({(*it)[1], (*it)[2]});
    }
    return logins;
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    // Keeps the permission bits (and setuid, setgid, sticky) without the file-type bits, so the
    // result compares with 0600; a failed stat leaves the zeroed struct and gives 0.
    return status.st_mode & 07777;
}

class ServerLoginsTest : public ::testing::Test {
  protected:
    // A failure is recorded but does not stop the test, which then goes on with whatever report
    // was written into `made`.
    std::string Made(const std::vector<std::string>& machines) {
        std::string made;
        Status status = MakeServerLogins(folder_.Path(), machines, made);
        EXPECT_TRUE(status.ok()) << status.cause();
        return made;
    }
    std::string Password(const std::string& user) {
        std::string text = ReadBytes(folder_ / (user + ".credentials"));
        EXPECT_TRUE(text.starts_with(user + "\n")) << text;
        // Expects "<user>\n<password>\n": for "office-1\nabc\n" (13 bytes) it starts at 9 and
        // takes 13 - 8 - 2 = 3 bytes, "abc", dropping the final newline.
        return text.substr(user.size() + 1, text.size() - user.size() - 2);
    }
    std::vector<ServerLogin> Logins() { return LoginsIn(ReadBytes(folder_ / kServerLoginsFile)); }

    TempFolder folder_;
};

// The example beside the server's configuration, which the permission tests
// and the package use, is what the command writes, with clear passwords in
// place of the hashes.
TEST(ServerLoginsText, TheShippedExampleIsWhatTheTemplateMakes) {
    std::string example = ReadBytes(FORUM_LOGINS);
    std::vector<ServerLogin> logins = LoginsIn(example);
    ASSERT_GE(logins.size(), 2u);
    ASSERT_EQ(logins.front().user, kAdministratorUser);
    // The first login must be the administrator; the rest are the machines in the example's order,
    // which ServerLoginsText must reproduce byte for byte.
    std::vector<ServerLogin> machines(logins.begin() + 1, logins.end());
    EXPECT_EQ(ServerLoginsText(logins.front(), machines), example);
}

// Every login gets a credentials file of its own, and the server's file
// holds only hashes that match them.
TEST_F(ServerLoginsTest, EachLoginHasItsCredentialsAndTheServerOnlyHashes) {
    // The report names the administrator first, then the machines in the order passed, then the
    // server file with 1 + 2 = 3 logins.
    EXPECT_EQ(Made({"office-2", "office-1"}),
              "forum-admin.credentials: new\noffice-2.credentials: new\n"
              "office-1.credentials: new\nforum-logins.conf: 3 logins\n");
    std::vector<ServerLogin> logins = Logins();
    ASSERT_EQ(logins.size(), 3u);
    // The server file lists office-1 before office-2 although they were passed the other way
    // round.
    std::vector<std::string> users{"forum-admin", "office-1", "office-2"};
    std::string server = ReadBytes(folder_ / kServerLoginsFile);
    for (std::size_t i = 0; i < users.size(); ++i) {
        SCOPED_TRACE(users[i]);
        EXPECT_EQ(logins[i].user, users[i]);
        std::string password = Password(users[i]);
        EXPECT_TRUE(std::regex_match(password, std::regex("[A-Za-z0-9]{24}"))) << password;
        // The clear password must appear nowhere in the server file, only its hash.
        EXPECT_EQ(server.find(password), std::string::npos);
        EXPECT_TRUE(logins[i].password.starts_with("$2b$10$"));
        crypt_data data{};
        // crypt_r with the stored hash as its setting re-hashes the password under the same salt
        // and cost; an equal result proves the hash belongs to this password.
        EXPECT_EQ(std::string(::crypt_r(password.c_str(), logins[i].password.c_str(), &data)),
                  logins[i].password);
        EXPECT_EQ(ModeOf(folder_ / (users[i] + ".credentials")), 0600u);
    }
    EXPECT_NE(Password("office-1"), Password("office-2"));
    EXPECT_EQ(ModeOf(folder_ / kServerLoginsFile), 0600u);
    // The machine's login may request the next message of a consumer on stream UVO_FORUMS named
    // after office-2, and no login is granted any $JS.ACK subject.
    EXPECT_NE(server.find("\"$JS.API.CONSUMER.MSG.NEXT.UVO_FORUMS.office-2~7\""),
              std::string::npos);
    EXPECT_EQ(server.find("$JS.ACK"), std::string::npos);
}

// A machine added later leaves the others' passwords as they are; one whose
// credentials file is deleted leaves the server's file.
TEST_F(ServerLoginsTest, AddingOrRemovingAMachineKeepsTheOthers) {
    Made({"office-1", "office-2"});
    std::string admin = Password("forum-admin"), office1 = Password("office-1");
    // Only the new file is reported, yet the count is 4: the administrator, office-1 and office-2
    // are kept from their existing credentials.
    EXPECT_EQ(Made({"office-3"}), "office-3.credentials: new\nforum-logins.conf: 4 logins\n");
    EXPECT_EQ(Password("forum-admin"), admin);
    EXPECT_EQ(Password("office-1"), office1);
    std::filesystem::remove(folder_ / "office-2.credentials");
    // A run with no machines rebuilds the server file from the credentials files left, so office-2
    // drops out.
    Made({});
    std::vector<std::string> users;
    for (const ServerLogin& login : Logins()) users.push_back(login.user);
    EXPECT_EQ(users, (std::vector<std::string>{"forum-admin", "office-1", "office-3"}));
}

// What cannot be trusted or named fails the whole and changes nothing.
TEST_F(ServerLoginsTest, RefusesWhatItCannotTrust) {
    struct Case {
        const char* what;
        std::vector<std::string> machines;
        const char* file;
        const char* text;
        mode_t mode;
    };
    // A null file means the folder starts empty; otherwise one credentials file is written with
    // the given text and mode before the run.
    const Case cases[] = {
        {"a name with a space", {"office 4"}, nullptr, "", 0},
        {"the administrator's name", {"forum-admin"}, nullptr, "", 0},
        {"credentials others may read",
         {"office-4"},
         "office-2.credentials",
         "office-2\nx\n",
         0644},
        {"credentials of another user",
         {"office-4"},
         "office-2.credentials",
         "office-1\nx\n",
         0600},
        {"credentials without a password", {}, "office-2.credentials", "office-2\n", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (c.file) {
            WriteBytes(folder / c.file, c.text);
            ::chmod((folder / c.file).c_str(), c.mode);
        }
        std::string made;
        // A refused run leaves no report, no server file and no administrator credentials, so
        // nothing is half made.
        EXPECT_FALSE(MakeServerLogins(folder.Path(), c.machines, made).ok());
        EXPECT_EQ(made, "");
        EXPECT_FALSE(std::filesystem::exists(folder / kServerLoginsFile));
        EXPECT_FALSE(std::filesystem::exists(folder / "forum-admin.credentials"));
    }
}

}  // namespace
}  // namespace forumwright
