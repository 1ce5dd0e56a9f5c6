/*
 * Models the entry-file format by working on the whole buffer: ModelLines splits the bytes into
 * lines with their start offsets, and ModelReadAll and ModelFirstEntry both build their results
 * from that one list. ModelFirstEntry gathers the lines that are not headers until it meets a
 * second header, whose offset marks where the rest of the file begins.
 */
#include "fuzz/EntryModel.h"

namespace forumwright::fuzzing {
namespace {

bool IsHeader(const std::string& line) { return line.starts_with("---"); }

}  // namespace

std::vector<ModelLine> ModelLines(std::string_view bytes) {
    std::vector<ModelLine> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t cr = bytes.find('\r', start);
        std::size_t end = cr == std::string_view::npos ? bytes.size() : cr;
        lines.push_back({std::string(bytes.substr(start, end - start)), start});
        // A CR ends a line, and an LF right after it is skipped as part of the same line end. For
        // example, "a\r\nb" gives "a" at offset 0 and "b" at offset 3.
        start = end == bytes.size() ? end : end + 1;
        if (start < bytes.size() && end != bytes.size() && bytes[start] == '\n') ++start;
    }
    return lines;
}

std::string ModelReadAll(std::string_view bytes) {
    std::string text;
    for (const ModelLine& line : ModelLines(bytes)) text += line.text + "\r\n";
    return text;
}

ModelEntry ModelFirstEntry(std::string_view bytes) {
    ModelEntry entry;
    entry.length = bytes.size();
    std::vector<ModelLine> lines = ModelLines(bytes);
    int headers = 0;
    std::size_t at = 0;
    for (; at < lines.size(); ++at) {
        // Every header line counts, wherever it stands, and none joins the text. For example, "---
        // A\r\nx\r\n--- B" gives the text "x\r\n" and a length of 10.
        if (IsHeader(lines[at].text) && ++headers == 2) break;
        if (!IsHeader(lines[at].text)) entry.text += lines[at].text + "\r\n";
    }
    // With no second header, length stays the file size and rest stays empty.
    if (at < lines.size()) {
        entry.length = lines[at].start;
        for (; at < lines.size(); ++at) entry.rest += lines[at].text + "\r\n";
    }
    // An empty file has no line to read, which reads as one empty line.
    if (lines.empty()) entry.text = "\r\n";
    return entry;
}

}  // namespace forumwright::fuzzing
