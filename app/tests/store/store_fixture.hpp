// A fresh data directory per test, a clock the test sets, and raw access to the store files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "store/store.hpp"

namespace nerim::store::testing {

inline std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nerim-store-XXXXXX").string();
    // `mkdtemp` overwrites the X's in place with the name it chose, so `pattern` must be writable
    // and afterwards holds the path of the created directory.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A file that cannot be opened reads as empty text, so check existence separately where that
// matters.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // following read.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string golden(const std::string& name) {
    return read_file(std::filesystem::path(NERIM_SOURCE_DIR) / "app/tests/store/golden" / name);
}

class StoreTest : public ::testing::Test {
protected:
    ~StoreTest() override { std::filesystem::remove_all(dir); }

    std::filesystem::path path(const std::string& file) const { return dir / file; }
    std::string file(const std::string& name) const { return read_file(path(name)); }
    void put(const std::string& name, const std::string& text) const { write_file(path(name), text); }

    // A fresh set of stores on the same directory, as after a restart.
    Stores reopened() const { return Stores(dir, clock()); }

    Clock clock() const {
        // Reads `now_ms` at each call, so a test that adds 10 moves stores already open by 10 ms.
        // The captured `this` means such stores must not outlive the fixture.
        return [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms)); };
    }

    // Members are initialised in declaration order: `dir` and `now_ms` must stay above `stores`,
    // which is built from both.
    std::filesystem::path dir = make_temp_dir();
    std::int64_t now_ms = 1'700'000'000'000;
    Stores stores{dir, clock()};
};

}  // namespace nerim::store::testing
