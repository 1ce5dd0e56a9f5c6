#include "console/nats/NatsLogin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "storage/FileLock.h"

namespace forumwright {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void DropCarriageReturn(std::string& line) {
    if (line.ends_with('\r')) line.pop_back();
}

// Why the credentials file must not be trusted, or empty when it may.
std::string FileRefusal(int descriptor) {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "not a plain file";
    if (status.st_uid != ::geteuid()) return "owned by another user";
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "group or others may read or write it (chmod 600 it)";
    }
    return {};
}

// The first few kilobytes of an open file: more than any user and password.
std::string ReadSmallFile(int descriptor) {
    std::string text(4096, '\0');
    ssize_t count;
    do {
        count = ::read(descriptor, text.data(), text.size());
    } while (count < 0 && errno == EINTR);
    text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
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
    std::string refusal = file ? FileRefusal(file.Get()) : std::strerror(errno);
    if (!refusal.empty()) {
        return Status::Failed("cannot use the credentials file " + credentialsFile + ": " +
                              refusal);
    }
    std::stringstream stream(ReadSmallFile(file.Get()));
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

std::string CaFileRefusal(const std::string& caFile) {
    if (caFile.empty()) return {};
    OpenFile file(::open(caFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (file) return {};
    return "cannot use the CA file " + caFile + ": " + std::strerror(errno);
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
