// What the navigation suites share: a data directory of their own, the command log lines,
// naming systems answering from a script, and a content fetch answering from a script.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "content/navigate.hpp"
#include "kit/captured_log.hpp"
#include "kit/temp_dir.hpp"
#include "resolver/resolver.hpp"

namespace nerim::navigate_testing {

using testkit::TempDir;

// The messages of the navigation's log lines ("nerim::content::navigate"), from the kit's captured log.
class CommandLog {
public:
    static CommandLog& get() {
        static CommandLog log;
        return log;
    }

    bool installed() const { return testkit::CapturedLog::get().installed(); }

    std::vector<std::string> take() {
        constexpr std::string_view marker = " nerim::content::navigate: ";
        std::vector<std::string> messages;
        for (const auto& line : testkit::CapturedLog::get().take(marker))
            messages.push_back(line.substr(line.find(marker) + marker.size()));
        return messages;
    }
};

// Every resolve call of every scripted system, as "system:name", in call order.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> calls;

    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// A naming system that answers from a script: a name it has no answer for is not found.
class ScriptedResolver final : public resolver::NameResolver {
public:
    ScriptedResolver(std::string name, std::string tld, Journal& journal)
        : name_(std::move(name)), tld_(std::move(tld)), journal_(journal) {}

    void answer(const std::string& name, resolver::ResolveResult result) {
        script_.insert_or_assign(name, std::move(result));
    }
    void points(const std::string& name, resolver::ContentTarget target) {
        answer(name, resolver::Resolution{300, std::move(target), name, name_});
    }

    std::string_view name() const override { return name_; }
    bool can_resolve(std::string_view tld) const override { return tld == tld_; }
    // A candidate only: the registry's own "not found" texts are what navigation shows.
    bool owns(std::string_view) const override { return false; }
    net::Task<resolver::ResolveResult> resolve(std::string name) const override {
        journal_.note(name_ + ":" + name);
        auto it = script_.find(name);
        if (it == script_.end()) co_return std::unexpected(resolver::ResolverError::not_found("nothing for " + name));
        co_return it->second;
    }

private:
    std::string name_;
    std::string tld_;
    Journal& journal_;
    std::map<std::string, resolver::ResolveResult> script_;
};

// A content fetch that answers from a function and notes each call as "<target> <path>".
class ScriptedFetch {
public:
    using Answer = std::function<content::NavigateOutcome(const resolver::ContentTarget&, const std::string& path)>;

    explicit ScriptedFetch(Answer answer = page_titled("Page")) : answer_(std::move(answer)) {}

    void set(Answer answer) { answer_ = std::move(answer); }

    content::FetchContent function() {
        return [this](resolver::ContentTarget target, std::string path) {
            return run(this, std::move(target), std::move(path));
        };
    }

    std::vector<std::string> take() { return journal_.take(); }

    // An HTML page of the given title, loaded by address.
    static Answer page_titled(std::optional<std::string> title) {
        return [title](const resolver::ContentTarget& target, const std::string& path) -> content::NavigateOutcome {
            content::NavigateResult page;
            page.body = "<html></html>";
            page.content_type = "text/html";
            page.title = title;
            page.direct_url = "https://content.test" + path;
            page.content_system = std::holds_alternative<resolver::Http>(target) ? "http" : "ipfs";
            return page;
        };
    }

    static Answer failing(std::string text) {
        return [text](const resolver::ContentTarget&, const std::string&) -> content::NavigateOutcome {
            return std::unexpected(text);
        };
    }

private:
    static net::Task<content::NavigateOutcome> run(ScriptedFetch* self, resolver::ContentTarget target,
                                                   std::string path) {
        self->journal_.note(resolver::debug_text(target) + " " + path);
        co_return self->answer_(target, path);
    }

    Answer answer_;
    Journal journal_;
};

}  // namespace nerim::navigate_testing
