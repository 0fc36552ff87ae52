#pragma once

// Shared by the fuzz harnesses: the readers take paths, so each input is written to a file of this process first
// (under $TMPDIR, or /dev/shm when it exists, so the write stays in memory).

#include "common/Errors.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vantorel::fuzz {

inline std::string InputPath(const char* extension) {
    std::filesystem::path folder =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    if (const char* tmp = std::getenv("VANTOREL_FUZZ_TMP"))
        folder = tmp;
    return (folder / ("vantorel-fuzz-" + std::to_string(::getpid()) + extension)).string();
}

inline void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

// Runs one reader call; the readers' own failures are the expected outcome of a damaged file. Anything else (a
// standard library exception, a crash, a sanitizer report) is a finding.
template <typename Call>
void Expecting(Call&& call) {
    try {
        call();
    } catch (const VantorelError&) {
    }
}

} // namespace vantorel::fuzz
