// Reading entries from a file made of the input: ReadFirstEntry, ReadAll and
// DropFirstEntry must agree with the plain model of EntryModel.h, and the
// drop must leave the file minus exactly its first entry, line ends made
// CR LF, with no scratch file behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/Check.h"
#include "fuzz/EntryModel.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "tests/TestFiles.h"

using namespace forumwright;

namespace {

struct Folders {
    testing::TempFolder work;
    testing::TempFolder inboxes;
};

Folders& TheFolders() {
    static Folders folders;
    return folders;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzing::Check;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string inbox = TheFolders().inboxes / "inbox";
    testing::WriteBytes(inbox, bytes);
    fuzzing::ModelEntry model = fuzzing::ModelFirstEntry(bytes);

    Result<std::string> all = ReadAll(inbox);
    Check(all.ok() && *all == fuzzing::ModelReadAll(bytes), "ReadAll gives every line + CR LF");
    FirstEntry seen = ReadFirstEntry(inbox);
    Check(seen.text == model.text, "ReadFirstEntry gives the first entry's lines");
    Check(seen.length == model.length, "the first entry ends where the second header starts");

    DropResult dropped = DropFirstEntry(inbox, seen, TheFolders().work.Path());
    Check(dropped == (seen.length > 0 ? DropResult::Dropped : DropResult::NothingToDrop),
          "a drop says what it did");
    Check(testing::ReadBytes(inbox) == model.rest, "a drop leaves exactly the rest, CR LF ends");
    Check(testing::FileNames(TheFolders().work.Path()).empty(), "no scratch file stays");
    Check(testing::FileNames(TheFolders().inboxes.Path()).size() == 1,
          "nothing but the inbox beside it");
    return 0;
}
