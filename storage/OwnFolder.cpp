/*
 * Makes the folder when it is missing, and accepts it only when lstat finds a real folder owned by
 * the effective user with no group or other write bit; each refusal names the folder and why.
 */
#include "storage/OwnFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace forumwright {
namespace {

Status Why(const std::string& folder, const std::string& why) {
    return Status::Failed("cannot use folder " + folder + ": " + why);
}

}  // namespace

Status CannotUseFolder(const std::string& folder, int error) {
    return Status::SystemFailed("cannot use folder " + folder, error);
}

Status CheckOwnFolder(const std::string& folder) {
    // EEXIST is no failure: whatever stands there is judged by the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return CannotUseFolder(folder);
    }
    struct stat status;
    // lstat, so a link is judged itself and not by its target.
    if (::lstat(folder.c_str(), &status) != 0) return CannotUseFolder(folder);
    if (S_ISLNK(status.st_mode)) {
        return Why(folder, "it is a symbolic link, not a folder of its own");
    }
    if (!S_ISDIR(status.st_mode)) return CannotUseFolder(folder, ENOTDIR);
    if (status.st_uid != ::geteuid()) {
        return Why(folder,
                   "it belongs to another user (uid " + std::to_string(status.st_uid) + ")");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // Mode 0770 prints "770"; the 0777 mask drops the sticky bit, so 01777 prints "777".
        std::snprintf(mode, sizeof mode, "%03o", status.st_mode & 0777);
        return Why(folder, std::string("other users may write to it (mode ") + mode +
                               "); chmod 700 makes it yours alone");
    }
    return Status::Ok();
}

}  // namespace forumwright
