#include "console/nats/NatsLogin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::TempFolder;
using testing::WriteBytes;

class NatsLoginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("UVO_NATS_USER");
        ::unsetenv("UVO_NATS_PASSWORD");
    }
    void TearDown() override { SetUp(); }

    std::string Credentials(const std::string& text, mode_t mode) {
        std::string path = folder_ / "credentials";
        WriteBytes(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }

    TempFolder folder_;
};

// Both could name different users; the relay takes neither rather than
// guess.
TEST_F(NatsLoginTest, TheEnvironmentOrACredentialsFileNotBoth) {
    ::setenv("UVO_NATS_USER", "alice", 1);
    ::setenv("UVO_NATS_PASSWORD", "s3cret", 1);
    Result<NatsLogin> login = LoadNatsLogin("");
    ASSERT_TRUE(login.ok()) << login.status().cause();
    EXPECT_EQ(login->user, "alice");
    EXPECT_EQ(login->password, "s3cret");
    std::string file = Credentials("bob\nother\n", 0600);
    login = LoadNatsLogin(file);
    EXPECT_FALSE(login.ok());
    EXPECT_EQ(login.status().cause(), "a login both in UVO_NATS_USER and in the credentials file " +
                                          file + ": give one of them");
}

TEST_F(NatsLoginTest, ACaFileThatCannotBeOpenedSaysWhy) {
    WriteBytes(folder_ / "ca.pem", "x");
    EXPECT_TRUE(CheckCaFile("").ok());
    EXPECT_TRUE(CheckCaFile(folder_ / "ca.pem").ok());
    Status missing = CheckCaFile(folder_ / "missing.pem");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.cause(),
              "cannot use the CA file " + folder_ / "missing.pem" + ": No such file or directory");
}

TEST_F(NatsLoginTest, ACredentialsFileOnlyItsOwnerCanRead) {
    struct Case {
        std::string text;
        mode_t mode;
        std::string user, password, error;  // the login, or why there is none
    } cases[] = {
        {"bob\nhunter2\n", 0600, "bob", "hunter2", ""},
        {"bob\r\nhunter2\r\n", 0400, "bob", "hunter2", ""},
        {"bob\nhunter2", 0644, "", "", "group or others may read or write it (chmod 600 it)"},
        {"bob\nhunter2", 0620, "", "", "group or others may read or write it (chmod 600 it)"},
        {"\nhunter2\n", 0600, "", "", "names no user on its first line"},
    };
    for (const Case& c : cases) {
        std::string path = Credentials(c.text, c.mode);
        Result<NatsLogin> login = LoadNatsLogin(path);
        const std::string& cause = login.status().cause();
        EXPECT_EQ(login.ok(), c.error.empty()) << c.text;
        if (login.ok()) {
            EXPECT_EQ(login->user, c.user) << c.text;
            EXPECT_EQ(login->password, c.password) << c.text;
        }
        EXPECT_NE(cause.find(c.error), std::string::npos) << cause;
        EXPECT_EQ(cause.find("hunter2"), std::string::npos) << cause;
    }
    EXPECT_EQ(LoadNatsLogin("")->user, "");
    EXPECT_NE(LoadNatsLogin(folder_ / "missing").status().cause().find("No such file"),
              std::string::npos);
}

TEST_F(NatsLoginTest, UrlsThatCarryALogin) {
    struct Case {
        std::string urls;
        bool carries;
    } cases[] = {
        {"nats://127.0.0.1:4222", false},
        {"tls://host.example:4222/path@x", false},
        {"nats://alice:s3cret@127.0.0.1:4222", true},
        {"nats://token@host", true},
        {"nats://a:4222,nats://u:p@b:4222", true},
        {"u:p@host:4222", true},
    };
    for (const Case& c : cases) EXPECT_EQ(UrlCarriesLogin(c.urls), c.carries) << c.urls;
}

}  // namespace
}  // namespace forumwright
