#include "console/nats/NatsLogin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "storage/OpenFile.h"
#include "storage/RecordFile.h"

namespace forumwright {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void DropCarriageReturn(std::string& line) {
    if (line.ends_with('\r')) line.pop_back();
}

// Whether the open credentials file may be trusted; Failed, "<cannot>: "
// and why not.
Status CheckCredentialsFile(int descriptor, const std::string& cannot) {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) return Status::SystemFailed(cannot);
    if (!S_ISREG(status.st_mode)) return Status::Failed(cannot + ": not a plain file");
    if (status.st_uid != ::geteuid()) return Status::Failed(cannot + ": owned by another user");
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return Status::Failed(cannot + ": group or others may read or write it (chmod 600 it)");
    }
    return Status::Ok();
}

// The first few kilobytes of an open file: more than any user and password.
Result<std::string> ReadSmallFile(int descriptor, const std::string& cannot) {
    std::string text(4096, '\0');
    ssize_t count = Retried([&] { return ::read(descriptor, text.data(), text.size()); });
    if (count < 0) return Status::SystemFailed(cannot);
    text.resize(static_cast<std::size_t>(count));
    return text;
}

}  // namespace

Result<NatsLogin> LoadNatsLogin(const std::string& credentialsFile) {
    NatsLogin login;
    login.user = Environment("UVO_NATS_USER");
    if (!login.user.empty() && !credentialsFile.empty()) {
        return Status::Failed("a login both in UVO_NATS_USER and in the credentials file " +
                              credentialsFile + ": give one of them");
    }
    if (!login.user.empty()) {
        login.password = Environment("UVO_NATS_PASSWORD");
        return login;
    }
    if (credentialsFile.empty()) return login;
    return ReadCredentialsFile(credentialsFile);
}

Result<NatsLogin> ReadCredentialsFile(const std::string& credentialsFile) {
    NatsLogin login;
    OpenFile file(::open(credentialsFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::string cannot = "cannot use the credentials file " + credentialsFile;
    Status usable = file ? CheckCredentialsFile(file.Get(), cannot) : Status::SystemFailed(cannot);
    Result<std::string> text = usable.ok() ? ReadSmallFile(file.Get(), cannot) : usable;
    if (!text.ok()) return text.status();
    std::stringstream stream(*text);
    std::getline(stream, login.user);
    std::getline(stream, login.password);
    DropCarriageReturn(login.user);
    DropCarriageReturn(login.password);
    if (login.user.empty()) {
        return Status::Failed("the credentials file " + credentialsFile +
                              " names no user on its first line");
    }
    return login;
}

Status CheckCaFile(const std::string& caFile) {
    if (caFile.empty()) return Status::Ok();
    OpenFile file(::open(caFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (file) return Status::Ok();
    return Status::SystemFailed("cannot use the CA file " + caFile);
}

bool UrlCarriesLogin(std::string_view urls) {
    std::stringstream list{std::string(urls)};
    for (std::string url; std::getline(list, url, ',');) {
        std::string::size_type scheme = url.find("://");
        std::string::size_type start = scheme == std::string::npos ? 0 : scheme + 3;
        std::string authority = url.substr(start, url.find('/', start) - start);
        if (authority.find('@') != std::string::npos) return true;
    }
    return false;
}

}  // namespace forumwright
