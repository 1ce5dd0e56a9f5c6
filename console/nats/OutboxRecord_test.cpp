#include "console/nats/OutboxRecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "console/nats/Subjects.h"
#include "storage/Names.h"
#include "tests/TestFiles.h"

namespace forumwright {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

class OutboxRecordTest : public ::testing::Test {
  protected:
    std::string Path() const { return folder_ / "Nats-office-1.outbox"; }
    OutboxRecord Load() {
        std::optional<StateFile> outbox;
        EXPECT_TRUE(StateFile::Open(Path(), outbox).ok());
        OutboxRecord names;
        Status status = LoadOutboxRecord(*outbox, folder_.Path(), names);
        EXPECT_TRUE(status.ok()) << status.cause();
        return names;
    }
    // The record as the previous version wrote it: the epoch alone, in
    // lower-case hexadecimal, padded with NULs.
    void WriteEpochOnly(const std::string& epoch) {
        std::string record = epoch;
        record.resize(StateFile::kRecordSize, '\0');
        WriteBytes(Path(), record);
    }

    TempFolder folder_;
};

TEST_F(OutboxRecordTest, ANewOutboxGetsAnEpochAndAKeyKeptForGood) {
    OutboxRecord drawn = Load();
    EXPECT_NE(drawn.epoch, 0u);
    EXPECT_EQ(drawn.key.size(), kKeySize);
    EXPECT_EQ(drawn.plainThrough, 0u);
    OutboxRecord again = Load();
    EXPECT_EQ(again.epochText, drawn.epochText);
    EXPECT_EQ(again.key, drawn.key);
    EXPECT_NE(drawn.key, std::string(kKeySize, '\0'));
}

// The spools beside the queue when the key is drawn keep their plain IDs:
// the previous version may have published their entries under them.
TEST_F(OutboxRecordTest, AnEpochAloneKeepsTheSpoolsLeftWithPlainIds) {
    WriteEpochOnly("5eed0000c0ffee01");
    WriteBytes(folder_ / SpoolFileName(3), "");
    WriteBytes(folder_ / SpoolFileName(5), "");
    OutboxRecord names = Load();
    EXPECT_EQ(names.epochText, "5eed0000c0ffee01");
    EXPECT_EQ(names.epoch, 0x5eed0000c0ffee01u);
    EXPECT_EQ(names.plainThrough, 5u);
    EXPECT_TRUE(ReadBytes(Path()).starts_with("5eed0000c0ffee01 "));
    EXPECT_EQ(EntryId(names, "office-1", 5, 0x40, 0), MessageId("office-1", names.epoch, 5, 0x40));
    EXPECT_NE(EntryId(names, "office-1", 6, 0, 0), MessageId("office-1", names.epoch, 6, 0));
    // Read back as written, with no new spool counted.
    WriteBytes(folder_ / SpoolFileName(7), "");
    EXPECT_EQ(Load().plainThrough, 5u);
}

TEST_F(OutboxRecordTest, KeyedIdsDependOnEveryPartAndShowNoKey) {
    OutboxRecord names = Load();
    std::string id = EntryId(names, "office-1", 2, 0, 0);
    EXPECT_TRUE(id.starts_with("office-1-"));
    EXPECT_EQ(id.size(), std::string("office-1-").size() + 32);
    EXPECT_EQ(EntryId(names, "office-1", 2, 0, 0), id);
    struct Case {
        std::uint64_t serial, offset, again;
    };
    for (Case other : {Case{3, 0, 0}, Case{2, 1, 0}, Case{2, 0, 1}}) {
        EXPECT_NE(EntryId(names, "office-1", other.serial, other.offset, other.again), id)
            << other.serial << " " << other.offset << " " << other.again;
    }
    OutboxRecord otherKey = names;
    otherKey.key[0] = static_cast<char>(otherKey.key[0] ^ 1);
    EXPECT_NE(EntryId(otherKey, "office-1", 2, 0, 0), id);
    EXPECT_EQ(id.find(HexBytes(names.key).substr(0, 16)), std::string::npos);
}

// A record as the version before numbered entries wrote it (epoch, key,
// plain spools) counts from 1; the count then outlasts a restart, and the
// fields before it stay where that version reads them.
TEST_F(OutboxRecordTest, TheCountOfNumberedEntriesStartsAtOneAndIsKept) {
    std::string key(64, 'A');
    std::string landed = "5eed0000c0ffee01 " + key + " 3";
    landed.resize(StateFile::kRecordSize, '\0');
    WriteBytes(Path(), landed);
    OutboxRecord names = Load();
    EXPECT_EQ(names.plainThrough, 3u);
    EXPECT_EQ(names.key, std::string(kKeySize, '\xAA'));
    EXPECT_EQ(names.number, 0u);
    std::optional<StateFile> outbox;
    ASSERT_TRUE(StateFile::Open(Path(), outbox).ok());
    ASSERT_TRUE(RecordNumber(*outbox, names, 7, 0x1c, 42).ok());
    EXPECT_TRUE(ReadBytes(Path()).starts_with("5eed0000c0ffee01 " + key + " 3 7 1c 2a"));
    OutboxRecord again = Load();
    EXPECT_EQ(again.numberedSerial, 7u);
    EXPECT_EQ(again.numberedOffset, 0x1cu);
    EXPECT_EQ(again.number, 42u);
    EXPECT_EQ(again.key, names.key);
}

// A record that holds no epoch that can be read starts afresh, as before.
TEST_F(OutboxRecordTest, ARecordThatCannotBeReadStartsAfresh) {
    for (std::string damaged : {"zz", "0 0011 1"}) {
        WriteBytes(Path(), damaged);
        OutboxRecord names = Load();
        EXPECT_NE(names.epoch, 0u) << damaged;
        EXPECT_EQ(names.plainThrough, 0u) << damaged;
    }
}

}  // namespace
}  // namespace forumwright
