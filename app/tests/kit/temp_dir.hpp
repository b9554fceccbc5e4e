// A fresh directory per test, removed afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace nerim::testkit {

// Owns its directory from construction to destruction. Copying is off because two owners would
// both remove the same path.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nerim-test-XXXXXX").string();
        // mkdtemp writes the unique name over the six X characters, so `pattern` has to be
        // writable and holds the real path afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string, just as an empty file does.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything written so far to a stream made with std::tmpfile().
inline std::string read_stream(std::FILE* stream) {
    // Buffered output must be flushed before the rewind. Reading leaves the position at the end,
    // so later writes append and the next call returns the whole text again.
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
    return text;
}

}  // namespace nerim::testkit
