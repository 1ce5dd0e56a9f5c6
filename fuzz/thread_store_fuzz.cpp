// The thread store fed a sequence of payloads: the input is a forum inbox,
// which ticks of PollInbox consume entry by entry. The thread list and every
// thread file must come out as a plain model of the store says: a "MSG"
// lists a title not yet listed (ASCII case ignored in the "C" locale) and
// writes its query entry, a "REPLYTO" appends an answer entry to each
// listed title that matches, anything else changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "forum/ConsoleTexts.h"
#include "forum/MemoryThreadList.h"
#include "forum/Poll.h"
#include "fuzz/Check.h"
#include "fuzz/EntryModel.h"
#include "storage/Declarations.h"
#include "storage/File.h"
#include "storage/Names.h"
#include "tests/TestFiles.h"

using namespace forumwright;

namespace {

using fuzzing::Check;

// Enough ticks to reach every kind of payload in turn, few enough that one
// input stays quick.
constexpr int kMaxTicks = 64;

struct ModelThread {
    std::string title;
    std::string file;  // unstamped
};

std::string Upper(std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

void Apply(std::vector<ModelThread>& threads, const std::string& entryText) {
    std::string text = TidyText(entryText);
    std::size_t semicolon = text.find(';');
    if (semicolon == std::string::npos) return;
    std::string command = Upper(TidyText(text.substr(0, semicolon)));
    std::string argument = TidyText(text.substr(semicolon + 1));
    if (command == "MSG") {
        for (const ModelThread& thread : threads) {
            if (Upper(thread.title) == Upper(argument)) return;
        }
        threads.push_back({argument, "--- Entry S\r\nQuery: \r\n" + argument + "\r\n\r\n"});
    } else if (command == "REPLYTO") {
        std::size_t comma = argument.find(',');
        std::string title = comma == std::string::npos ? "" : TidyText(argument.substr(0, comma));
        std::string answer =
            TidyText(comma == std::string::npos ? argument : argument.substr(comma + 1));
        for (ModelThread& thread : threads) {
            if (Upper(thread.title) == Upper(title)) {
                thread.file += "--- Entry S\r\n\r\nAnswer:\r\n" + answer + "\r\n";
            }
        }
    }
}

testing::TempFolder& ProgramFolder() {
    static testing::TempFolder folder;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testing::TempFolder& folder = ProgramFolder();
    // One folder serves as program folder and WorkDir, so that a scratch
    // file left behind shows among its names.
    const Declarations places{folder.Path(), QueueFileIn(folder.Path()), folder.Path()};
    for (const std::string& name : testing::FileNames(folder.Path())) {
        std::remove((folder / name).c_str());
    }
    std::string inbox(reinterpret_cast<const char*>(data), size);
    testing::WriteBytes(folder / "Agorant", inbox);

    MemoryThreadList threads;
    std::vector<ModelThread> model;
    for (int tick = 0; tick < kMaxTicks && !inbox.empty(); ++tick) {
        fuzzing::ModelEntry entry = fuzzing::ModelFirstEntry(inbox);
        Apply(model, entry.text);
        inbox = entry.rest;
        PollInbox(places, "Agorant", threads);
        Check(testing::ReadBytes(folder / "Agorant") == inbox, "each tick drops one entry");
    }
    Check(threads.Count() == static_cast<int>(model.size()), "as many threads as the model");
    std::vector<std::string> names{"Agorant"};
    for (std::size_t n = 0; n < model.size(); ++n) {
        std::string name = HexNumber(n) + ".Thread";
        Check(threads.Title(static_cast<int>(n)) == model[n].title, "titles in arrival order");
        Check(testing::Unstamped(testing::ReadBytes(folder / name)) ==
                  testing::Unstamped(model[n].file),
              "each thread file holds its query and its answers");
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    Check(testing::FileNames(folder.Path()) == names, "no other file in the program folder");
    return 0;
}
