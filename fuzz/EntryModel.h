// A plain model of the entry-file format for the fuzz targets: the whole
// file split into lines at once, where the core reads through a buffer one
// line at a time. The two must agree on every input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forumwright::fuzzing {

struct ModelLine {
    std::string text;       // without its line end
    std::uint64_t start{};  // offset of its first byte in the file
};

// The lines of `bytes`: each ends at CR LF or at a CR alone, an LF without a
// CR before it is part of its line, and the last line may lack its end.
std::vector<ModelLine> ModelLines(std::string_view bytes);

// Every line followed by CR LF: what ReadAll gives.
std::string ModelReadAll(std::string_view bytes);

struct ModelEntry {
    std::string text;        // what ReadFirstEntry gives
    std::uint64_t length{};  // where the second header starts, or the size
    std::string rest;        // the file after a drop
};

// The first entry of `bytes` and what a drop leaves of the file.
ModelEntry ModelFirstEntry(std::string_view bytes);

}  // namespace forumwright::fuzzing
