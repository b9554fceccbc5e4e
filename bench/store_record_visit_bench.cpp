// How long recording one visit takes with 0, 100 and 1,000 history entries, how long a search
// over 1,000 entries takes, and how recording a visit at 1,000 entries compares with the floor
// of a durable save of the same bytes: the very steps the store takes (a fresh temporary file in
// the same directory, write, fsync, rename over the file, fsync of the directory) and nothing
// else, so the ratio is the store's own work.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/history.hpp"
#include "store/store.hpp"

namespace {

using namespace nerim::store;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 40;

double median_ms(std::vector<double> samples) {
    std::ranges::sort(samples);
    return samples[samples.size() / 2];
}

template <class F>
double time_ms(F&& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::filesystem::path fresh_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nerim-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A history of `count` entries with realistic texts, newest first.
void fill_history(const std::filesystem::path& dir, int count) {
    Json entries = Json::array();
    for (int i = 0; i < count; ++i) {
        HistoryEntry entry{fmt::format("site{}.eth", i),
                           fmt::format("/articles/{}/index.html", i),
                           fmt::format("Article number {} on a decentralised site", i),
                           fmt::format("https://site{}.eth/favicon.ico", i),
                           static_cast<std::uint64_t>(1'700'000'000'000 - i),
                           static_cast<std::uint32_t>(i % 7 + 1)};
        entries.push_back(to_store_value(entry));
    }
    std::ofstream(dir / "history.json") << Json{{"entries", entries}}.dump(2);
}

double record_visit_ms(int entries) {
    auto dir = fresh_dir();
    fill_history(dir, entries);
    Stores stores(dir);
    std::vector<double> samples;
    for (int i = 0; i < ROUNDS; ++i) {
        samples.push_back(
            time_ms([&] { (void)record_visit(stores, fmt::format("new{}.eth", i), "/", "A new page", std::nullopt); }));
    }
    std::filesystem::remove_all(dir);
    return median_ms(samples);
}

double search_ms(int entries) {
    auto dir = fresh_dir();
    fill_history(dir, entries);
    Stores stores(dir);
    std::vector<double> samples;
    for (int i = 0; i < ROUNDS; ++i) {
        samples.push_back(time_ms([&] { (void)search_history(stores, "ARTICLE NUMBER 99", std::nullopt); }));
    }
    std::filesystem::remove_all(dir);
    return median_ms(samples);
}

// Saves `text` durably and plainly: the store's steps without the store.
void plain_save(const std::filesystem::path& dir, const std::string& text) {
    const auto target = dir / "plain.json";
    std::string temporary = (dir / ".plain.json.tmp-XXXXXX").string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
        throw std::runtime_error("plain save failed");
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw std::runtime_error("plain rename failed");
    int directory = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || ::fsync(directory) != 0) throw std::runtime_error("plain directory sync failed");
    ::close(directory);
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// record_visit at 1,000 entries against the floor of a durable save of the bytes it writes,
// measured in turns so that both see the same load of the machine.
struct Comparison {
    double visit_ms;
    double floor_ms;
};

Comparison against_plain_save() {
    auto dir = fresh_dir();
    fill_history(dir, 1000);
    Stores stores(dir);
    (void)record_visit(stores, "warm.eth", "/", "A new page", std::nullopt);
    std::vector<double> visits, floors;
    for (int i = 0; i < ROUNDS; ++i) {
        visits.push_back(
            time_ms([&] { (void)record_visit(stores, fmt::format("new{}.eth", i), "/", "A new page", std::nullopt); }));
        const std::string text = contents(dir / "history.json");
        floors.push_back(time_ms([&] { plain_save(dir, text); }));
    }
    std::filesystem::remove_all(dir);
    return {median_ms(visits), median_ms(floors)};
}

}  // namespace

int main() {
    for (int entries : {0, 100, 1000})
        fmt::print("record_visit with {:>4} entries: {:8.3f} ms\n", entries, record_visit_ms(entries));
    fmt::print("search_history over 1000 entries: {:8.3f} ms\n", search_ms(1000));
    const auto [visit, floor] = against_plain_save();
    fmt::print("record_visit at 1000 entries, in turns with the plain save: {:8.3f} ms\n", visit);
    fmt::print("the same durable steps on the same bytes, nothing else:    {:8.3f} ms\n", floor);
    fmt::print("store_record_visit: {:.2f} (target <= 1.5)\n", visit / floor);
}
