// The thread store: titles in a ThreadList that belongs to the caller, and
// one thread file per position, holding the query entry and the answer entries.
#pragma once

#include <string>
#include <string_view>

#include "forum/ThreadList.h"

namespace forumwright {

// True when a listed title matches `title` (TitlesMatch: every letter the
// locale knows upper-cased, so "é" meets "É" in a UTF-8 locale).
bool HasThread(const ThreadList& threads, std::string_view title);

// Thread files lie in `folder`, the program's folder, named by position
// (ThreadFilePath).

// Lists the title last and appends its query entry to its thread file. A
// failed write leaves the title listed. Gives false, and changes nothing,
// when the list is full.
bool AddThread(const std::string& folder, ThreadList& threads, std::string_view title);

// Appends an answer entry to the thread file of every listed title that
// matches; a failed write is skipped and the next position still tried.
void AnswerThreads(const std::string& folder, const ThreadList& threads, std::string_view title,
                   std::string_view answer);

struct ThreadView {
    std::string text;       // CR LF + the selected thread's file, or empty
    bool selected = false;  // whether any position was selected
};

// Never throws: an unreadable thread file gives CR LF alone, still selected.
ThreadView ThreadViewText(const std::string& folder, const ThreadList& threads);

}  // namespace forumwright
