/*
 * Builds the nats-server logins file and the per-machine credentials files it is derived from.
 * MakeServerLogins checks the names, reads every credentials file already in the folder through
 * ReadLogins, and writes a credentials file with a NewPassword for each user that has none. It
 * then hands the whole user-to-password map to WriteLoginsFile, which hashes each password with
 * BcryptHash and passes the hashes to ServerLoginsText. That text joins the header, the
 * administrator's line, one filled template block per machine and the footer. The credentials
 * files are the only source of passwords; the logins file is made again from them on every run.
 */
#include "console/nats/ServerLogins.h"

#include <crypt.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "console/nats/NatsLogin.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "storage/File.h"
#include "storage/Names.h"
#include "storage/RecordFile.h"

namespace forumwright {
namespace {

// Opens the configuration and leaves the users list open; ServerLoginsText appends the
// administrator's line and the machine blocks, and kFooter closes both brackets.
constexpr char kHeader[] =
    R"(# The forum's logins, made by uvo-console --make-logins: the administrator's,
# which may do anything, and one per machine. Each line of a machine's block
# allows one thing:
#   uvo.forum.*                                post to any forum
#   uvo.forum.*.<machine>                      post to any forum as itself: its
#                                              entries there carry its number,
#                                              which no other login can forge
#   uvo.repair.*.<machine>,                    ask a machine for its entries
#   subscribe uvo.resend.<machine>.*           missing here, and get them;
#   uvo.resend.*.<machine>,                    send its own entries again to
#   subscribe uvo.repair.<machine>.*           the machine that asked for them
#   uvo.announce.<machine>,                    say the last number it sent, and
#   subscribe uvo.announce.*                   hear the others say theirs
#   $JS.API.STREAM.INFO.UVO_FORUMS             ask for the stream's information
#   $JS.API.CONSUMER.INFO/DELETE...<machine>   look at and delete the durable
#                                              consumer an earlier version made
#   $JS.API.CONSUMER.CREATE/DELETE/MSG.NEXT    make, delete and fetch from its
#     .UVO_FORUMS.<machine>~0 to ~7            own consumer, under each of the
#                                              names it takes in turn
#   $JS.API.STREAM.MSG.GET.UVO_FORUMS          read a message of the stream by
#                                              its sequence (a gap, a history,
#                                              a duplicate that is not its own)
#   $JS.API.STREAM.INFO.KV_UVO_MACHINES,       open the bucket of machine names
#   $JS.API.STREAM.MSG.GET.KV_UVO_MACHINES     and read a key of it
#   $JS.API.DIRECT.GET...UVO_MACHINES.<machine>,
#   $KV.UVO_MACHINES.<machine>                 read and write its own key there
#   uvo.machine.<machine> (both lists)         hold its machine name: its relay
#                                              listens there and answers whoever
#                                              asks (allow_responses)
#   subscribe _INBOX_<machine>.>               the replies to its own requests,
#                                              under the inbox prefix its relay
#                                              gives its connection; no other
#                                              client's replies
# A machine's login cannot delete, purge or change the stream, make the
# bucket, read another machine's consumer or replies, nor take another
# machine's name. The administrator makes the stream and the bucket
# (uvo-console --create-stream).
#
# Add a machine: uvo-console --make-logins FOLDER NAME, in the folder that
# holds this file and the credentials files; remove one: delete its
# credentials file there and run uvo-console --make-logins FOLDER. A
# password here is the bcrypt hash of the one in that login's credentials
# file. Keep this file readable by the server alone (chmod 600).
authorization {
    users: [
)";

// A machine's block; every @MACHINE@ is its name.
constexpr char kMachineBlock[] =
    R"(        { user: @MACHINE@, password: "@PASSWORD@", permissions: {
            publish: { allow: [
                "uvo.forum.*",
                "uvo.forum.*.@MACHINE@",
                "$JS.API.STREAM.INFO.UVO_FORUMS",
                "$JS.API.CONSUMER.INFO.UVO_FORUMS.@MACHINE@",
                "$JS.API.CONSUMER.DELETE.UVO_FORUMS.@MACHINE@",
@CONSUMERS@                "$JS.API.STREAM.MSG.GET.UVO_FORUMS",
                "$JS.API.STREAM.INFO.KV_UVO_MACHINES",
                "$JS.API.STREAM.MSG.GET.KV_UVO_MACHINES",
                "$JS.API.DIRECT.GET.KV_UVO_MACHINES.$KV.UVO_MACHINES.@MACHINE@",
                "$KV.UVO_MACHINES.@MACHINE@",
                "uvo.machine.@MACHINE@",
                "uvo.repair.*.@MACHINE@",
                "uvo.resend.*.@MACHINE@",
                "uvo.announce.@MACHINE@"
            ] }
            subscribe: { allow: [ "_INBOX_@MACHINE@.>", "uvo.machine.@MACHINE@", "uvo.repair.@MACHINE@.*",
                                  "uvo.resend.@MACHINE@.*", "uvo.announce.*" ] }
            allow_responses: true
        } }
)";

// Closes the users list and the authorization block that kHeader opened.
constexpr char kFooter[] = "    ]\n}\n";
constexpr char kCredentialsSuffix[] = ".credentials";

// The lines of a machine's block that let it make, delete and fetch from
// its own consumer under each of its names (ConsumerName).
std::string ConsumerGrants(const std::string& machine) {
    // Gives three grants per consumer name, each line already indented and ending in a comma and a
    // newline, so they sit at @CONSUMERS@ ahead of the stream-read grant.
    std::string lines;
    for (int index = 0; index < kConsumerNames; ++index) {
        std::string name = ConsumerName(machine, index);
        for (const char* request : {"CREATE", "DELETE", "MSG.NEXT"}) {
            lines += "                \"$JS.API.CONSUMER." + std::string(request) + ".UVO_FORUMS." +
                     name + "\",\n";
        }
    }
    return lines;
}

// Every `placeholder` in `text` replaced by `value`.
std::string Filled(std::string text, const std::string& placeholder, const std::string& value) {
    // The next search starts after the inserted value, so a value that itself contains the
    // placeholder is not scanned again and the loop ends.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// 24 letters and digits from getrandom(): some 143 bits, past guessing
// whatever the hash costs, and nothing a configuration file must quote.
std::string NewPassword() {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The largest multiple of the alphabet's size below 256, so that every
    // character is as likely as every other.
    constexpr unsigned kFair = 256 / kAlphabet.size() * kAlphabet.size();
    std::string password;
    while (password.size() < 24) {
        unsigned char bytes[32];
        // A failed or short read is discarded whole and tried again; the loop ends only once 24
        // characters are taken, drawing as many 32-byte batches as the rejections need.
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) continue;
        for (unsigned char byte : bytes) {
            // The alphabet has 62 characters, so kFair is 256 / 62 * 62 = 248; a byte from 248 to
            // 255 is dropped, since taking it modulo 62 would favour A to H.
            if (byte < kFair && password.size() < 24)
                password += kAlphabet[byte % kAlphabet.size()];
        }
    }
    return password;
}

// The bcrypt hash of `password` with a fresh salt from the system's random
// source, in the "$2b$" form nats-server checks passwords against. Cost 10:
// the server pays it at every connection, and a random password of 143
// bits is no easier to guess at a lower one. Failed when libcrypt fails.
Result<std::string> BcryptHash(const std::string& password) {
    Status failed = Status::Failed("libcrypt made no bcrypt hash");
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // Asks for a "$2b$" setting of cost 10; with no random bytes passed, crypt_gensalt_rn obtains
    // the salt from the system itself.
    if (!::crypt_gensalt_rn("$2b$", 10, nullptr, 0, setting, sizeof setting)) return failed;
    crypt_data data{};
    const char* hash = ::crypt_rn(password.c_str(), setting, &data, sizeof data);
    // The result counts only when it is non-null and carries the requested "$2b$" prefix; anything
    // else is treated as libcrypt failing.
    if (!hash || !std::string_view(hash).starts_with("$2b$")) return failed;
    return std::string(hash);
}

// The logins whose credentials files `folder` holds, by user.
Status ReadLogins(const std::string& folder, std::map<std::string, std::string>& passwords) {
    std::error_code error;
    // The error_code overload reports failure in `error` instead of throwing: a folder that cannot
    // be opened yields no items, and the check after the loop turns that into a Failed status.
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        std::string name = item.path().filename();
        // Hidden names and names without the suffix are skipped; for "office-1.credentials" the
        // user is "office-1".
        if (!name.ends_with(kCredentialsSuffix) || name.starts_with('.')) continue;
        std::string user = name.substr(0, name.size() - std::strlen(kCredentialsSuffix));
        Result<NatsLogin> login = ReadCredentialsFile(item.path());
        if (!login.ok()) return login.status();
        // The file must name the same user as its file name and hold a non-empty password;
        // otherwise the read fails, before MakeServerLogins has written anything.
        if (login->user != user || login->password.empty()) {
            return Status::Failed("the credentials file " + std::string(item.path()) +
                                  " does not hold the user " + user + " and a password");
        }
        passwords[user] = login->password;
    }
    if (error) {
        return Status::Failed("cannot read the folder " + folder + ": " + error.message(),
                              error.value());
    }
    return Status::Ok();
}

Status WriteLoginsFile(const std::string& folder,
                       const std::map<std::string, std::string>& passwords) {
    std::vector<ServerLogin> machines;
    // The administrator's password stays empty unless its credentials are in the map;
    // MakeServerLogins always adds them before calling here.
    ServerLogin administrator{kAdministratorUser, {}};
    // A std::map iterates in user order, so the machine blocks come out sorted by name.
    for (const auto& [user, password] : passwords) {
        // Each call draws a new salt, so every run rewrites every hash even when no password has
        // changed.
        Result<std::string> hash = BcryptHash(password);
        if (!hash.ok()) return hash.status();
        if (user == kAdministratorUser) {
            administrator.password = *hash;
        } else {
            machines.push_back({user, *hash});
        }
    }
    return ReplaceRecord(folder + "/" + kServerLoginsFile,
                         ServerLoginsText(administrator, machines), Lasts::PowerCut);
}

}  // namespace

std::string ServerLoginsText(const ServerLogin& administrator,
                             const std::vector<ServerLogin>& machines) {
    std::string text = kHeader;
    // The administrator gets no permissions block, which nats-server reads as no restriction.
    text += "        { user: " + administrator.user + ", password: \"" + administrator.password +
            "\" }\n";
    for (const ServerLogin& machine : machines) {
        // The consumer grants go in first, then the password, then every @MACHINE@; ConsumerGrants
        // already carries the machine's name in its lines.
        text += Filled(Filled(Filled(kMachineBlock, "@CONSUMERS@", ConsumerGrants(machine.user)),
                              "@PASSWORD@", machine.password),
                       "@MACHINE@", machine.user);
    }
    return text + kFooter;
}

Status MakeServerLogins(const std::string& folder, const std::vector<std::string>& machines,
                        std::string& made) {
    for (const std::string& machine : machines) {
        // Every name is checked before the folder or any file is touched, so a bad name writes
        // nothing; the administrator's user is refused as a machine name so it cannot receive a
        // machine block.
        if (!IsMachineName(machine) || machine == kAdministratorUser) {
            return Status::Failed("\"" + machine +
                                  "\" is no machine name: letters, digits, - and _ only, and "
                                  "not " +
                                  kAdministratorUser);
        }
    }
    // A folder that already exists is accepted as it is, and its mode is not changed.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return Status::SystemFailed("cannot make the folder " + folder);
    }
    std::map<std::string, std::string> passwords;
    // Existing credentials are read first, so a user who already has a file keeps its password and
    // only the missing users get one.
    if (Status read = ReadLogins(folder, passwords); !read.ok()) return read;
    // The administrator comes first, and a machine named twice is made only once, because the
    // second pass finds its password already in the map.
    std::vector<std::string> users{kAdministratorUser};
    users.insert(users.end(), machines.begin(), machines.end());
    for (const std::string& user : users) {
        if (passwords.contains(user)) continue;
        std::string password = NewPassword();
        // Only a user without a credentials file gets one: whole (mode
        // 0600) or not at all, and still there after a power cut.
        Status written = ReplaceRecord(folder + "/" + user + kCredentialsSuffix,
                                       user + "\n" + password + "\n", Lasts::PowerCut);
        if (!written.ok()) return written;
        // Recorded so that the logins file written below includes the new user.
        passwords[user] = password;
        made += user + kCredentialsSuffix + ": new\n";
    }
    // Built from every credentials file in the folder, so machines not named in this run keep
    // their blocks.
    Status written = WriteLoginsFile(folder, passwords);
    if (written.ok()) {
        // The count includes the administrator: one administrator and two machines report 3
        // logins.
        made +=
            std::string(kServerLoginsFile) + ": " + std::to_string(passwords.size()) + " logins\n";
    }
    return written;
}

}  // namespace forumwright
