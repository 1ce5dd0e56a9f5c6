#include "forum/ThreadStore.h"

#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

void AppendSkippingFailure(const std::string& folder, unsigned threadNumber,
                           const std::string& text) {
    // A thread file that cannot be written loses this entry; the list and
    // the other threads go on.
    (void)AppendEntry(ThreadFilePath(folder, threadNumber), text);
}

}  // namespace

bool HasThread(const ThreadList& threads, std::string_view title) {
    return threads.Index().Contains(threads, title);
}

bool AddThread(const std::string& folder, ThreadList& threads, std::string_view title) {
    if (threads.Count() >= kMaxThreads) return false;
    threads.Append(std::string(title));
    std::string text = "Query: \r\n";
    text += title;
    text += "\r\n";
    AppendSkippingFailure(folder, static_cast<unsigned>(threads.Count() - 1), text);
    return true;
}

void AnswerThreads(const std::string& folder, const ThreadList& threads, std::string_view title,
                   std::string_view answer) {
    std::string text = "\r\nAnswer:\r\n";
    text += answer;
    for (int position : threads.Index().Find(threads, title)) {
        AppendSkippingFailure(folder, static_cast<unsigned>(position), text);
    }
}

ThreadView ThreadViewText(const std::string& folder, const ThreadList& threads) {
    ThreadView view;
    for (int position = 0; position < threads.Count(); ++position) {
        if (!threads.IsSelected(position)) continue;
        view.text += "\r\n";
        view.selected = true;
        // A missing or unreadable thread file shows as the leading line
        // alone; the thread stays selected, so it can be answered.
        Result<std::string> thread =
            ReadAll(ThreadFilePath(folder, static_cast<unsigned>(position)));
        if (thread.ok()) view.text += *thread;
    }
    return view;
}

}  // namespace forumwright
