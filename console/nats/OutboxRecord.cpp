#include "console/nats/OutboxRecord.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "console/Spool.h"
#include "console/nats/Subjects.h"

namespace forumwright {
namespace {

// Fills `bytes` from the system's random source; Failed with the cause.
Status DrawRandom(void* bytes, std::size_t size) {
    auto* next = static_cast<unsigned char*>(bytes);
    while (size > 0) {
        ssize_t got = ::getrandom(next, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::Failed(std::string("no random bytes: ") + std::strerror(errno));
        next += got;
        size -= static_cast<std::size_t>(got);
    }
    return Status::Ok();
}

// The record as text: "<epoch> <key> <plainThrough> <numberedSerial>
// <numberedOffset> <number>", each field where it was before, so that a
// relay that reads the fields before alone still reads them.
std::string Text(const OutboxRecord& record) {
    std::ostringstream text;
    text << record.epochText << ' ' << HexBytes(record.key) << ' ' << std::hex
         << record.plainThrough << ' ' << record.numberedSerial << ' ' << record.numberedOffset
         << ' ' << record.number;
    return text.str();
}

// Reads what `text` holds: the epoch, and the key and where keyed IDs
// start when it has them.
void Parse(const std::string& text, OutboxRecord& record, bool& keyed) {
    std::istringstream fields(text);
    std::string key;
    keyed = false;
    if (!(fields >> record.epochText)) return;
    std::istringstream(record.epochText) >> std::hex >> record.epoch;
    if (record.epoch == 0 || !(fields >> key >> std::hex >> record.plainThrough)) return;
    std::optional<std::string> bytes = BytesFromHex(key);
    keyed = bytes && bytes->size() == kKeySize;
    if (keyed) record.key = std::move(*bytes);
    std::uint64_t serial = 0, offset = 0, number = 0;
    if (keyed && fields >> serial >> offset >> number) {
        record.numberedSerial = serial;
        record.numberedOffset = offset;
        record.number = number;
    }
}

}  // namespace

Status LoadOutboxRecord(StateFile& outbox, const std::string& queueFolder, OutboxRecord& record) {
    bool keyed = false;
    Result<std::string> text = outbox.Read();
    if (!text.ok()) return text.status();
    Parse(*text, record, keyed);
    if (keyed) return Status::Ok();
    if (record.epoch == 0) {
        // A new outbox, or one whose record was lost: a new epoch never
        // repeats the IDs of what the spools' serials named before.
        if (Status drawn = DrawRandom(&record.epoch, sizeof record.epoch); !drawn.ok()) {
            return drawn;
        }
        record.epoch |= 1;
        std::ostringstream text;
        text << std::hex << record.epoch;
        record.epochText = text.str();
        record.plainThrough = 0;
    } else {
        Result<std::vector<std::uint64_t>> serials = SpoolSerials(queueFolder);
        if (!serials.ok()) return serials.status();
        record.plainThrough = serials->empty() ? 0 : serials->back();
    }
    record.key.resize(kKeySize);
    if (Status drawn = DrawRandom(record.key.data(), kKeySize); !drawn.ok()) return drawn;
    return outbox.Write(Text(record));
}

Status RecordNumber(StateFile& outbox, OutboxRecord& record, std::uint64_t serial,
                    std::uint64_t offset, std::uint64_t number) {
    OutboxRecord next = record;
    next.numberedSerial = serial;
    next.numberedOffset = offset;
    next.number = number;
    if (Status written = outbox.Write(Text(next)); !written.ok()) return written;
    record = std::move(next);
    return Status::Ok();
}

std::string EntryId(const OutboxRecord& record, std::string_view machine, std::uint64_t serial,
                    std::uint64_t offset, std::uint64_t again) {
    if (again == 0 && serial <= record.plainThrough) {
        return MessageId(machine, record.epoch, serial, offset);
    }
    unsigned char input[32];
    std::uint64_t fields[] = {record.epoch, serial, offset, again};
    for (std::size_t field = 0; field < 4; ++field) {
        for (std::size_t byte = 0; byte < 8; ++byte) {
            input[field * 8 + byte] = static_cast<unsigned char>(fields[field] >> (56 - 8 * byte));
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), record.key.data(), static_cast<int>(record.key.size()), input, sizeof input,
         digest, &length);
    return std::string(machine) + "-" +
           HexBytes(std::string_view(reinterpret_cast<const char*>(digest), 16));
}

}  // namespace forumwright
