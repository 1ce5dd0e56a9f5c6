// Runs a fuzz target once on every input it is given (files, or folders of
// files), for builds without libFuzzer: the seed corpora then serve as
// regression tests under every compiler and sanitizer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tests/TestFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::set<std::filesystem::path> inputs;
    for (int arg = 1; arg < argc; ++arg) {
        if (!std::filesystem::is_directory(argv[arg])) {
            inputs.insert(argv[arg]);
            continue;
        }
        for (const auto& file : std::filesystem::directory_iterator(argv[arg])) {
            inputs.insert(file.path());
        }
    }
    for (const std::filesystem::path& input : inputs) {
        std::string bytes = forumwright::testing::ReadBytes(input.string());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs ran without a broken invariant\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
