// How calls run and how they are answered: threads, exactly-once answers, answer forms.
#include <atomic>
#include <expected>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "calls.hpp"

namespace probe {

// The fields are out of alphabetical order on purpose: a writer that sorts keys would give a
// before z and fail the comparison.
struct Reversed {
    int z = 1;
    int a = 2;
};

// The JSON library finds this by argument-dependent lookup, so it has to live in the namespace of
// the record. It targets the ordered JSON type, which keeps z in front of a.
void to_json(nlohmann::ordered_json& out, const Reversed& record) {
    out = nlohmann::ordered_json{{"z", record.z}, {"a", record.a}};
}

// An error type that rejects with its own record, as navigation and agent errors do.
struct StageError {
    std::string stage;
    std::string message;
};

// The command layer picks this up through the error type and uses the result as the rejection. The
// two fields that the error does not carry are written as null, so the record has the same shape
// whatever went wrong.
nerim::commands::Failure to_failure(const StageError& error) {
    return nerim::commands::Failure::object(nerim::commands::Value{
        {"stage", error.stage}, {"message", error.message}, {"system", nullptr}, {"content", nullptr}});
}

// Builds the error when a body throws and there is no StageError to convert. The empty tag
// argument selects the overload by type alone, and the stage "fault" lets the tests tell such an
// error from one that the body returned.
StageError fault_error(std::type_identity<StageError>, std::string text) { return {"fault", std::move(text)}; }

}  // namespace probe

namespace nerim::commands::testing {
namespace {

// Suspends the caller once and resumes it from the queue of its executor. What follows in a
// coroutine body then runs after a real suspension and not within the first call.
net::Task<void> next_turn_of_the_loop() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// The body and the answer callback each note their thread, and both have to be the one that called
// dispatch.
TEST(Dispatch, SynchronousCommandsRunAndAnswerOnTheCallingThread) {
    std::thread::id ran_on;
    // The body returns nothing, so what it leaves behind is the thread id it stores through the
    // reference.
    const CommandTable table{command("here", Sync, [&] { ran_on = std::this_thread::get_id(); })};
    Calls calls;
    auto reply = std::make_shared<Reply>();
    ASSERT_TRUE(table.dispatch({"here", nlohmann::json::object(), Calls::recorder(reply)}, calls.shell()));
    // Answered before dispatch returned, without the main loop running.
    ASSERT_EQ(reply->answers.size(), 1u);
    // Reading the id without a wait is enough because the body has finished by the time dispatch
    // returns.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(reply->answers[0].thread, std::this_thread::get_id());
}

// A coroutine body runs on the I/O thread; a plain body may block (files), so it runs on a worker.
TEST(Dispatch, TasksRunOnTheRuntimeAndAnswerOnTheMainThread) {
    // Atomic because a body on another thread writes these and the test thread reads them.
    std::atomic<std::thread::id> ran_on;
    // Both flags start with the value that would fail the test, so a body that does not run cannot
    // pass by accident.
    std::atomic<bool> plain_on_io = true;
    std::atomic<bool> coroutine_on_io = false;
    // The bodies write to locals of this test through references, so the test has to wait for each
    // answer before it ends. That wait also means the writes are done when the checks read them.
    const CommandTable table{
        command("plain", Async, arg<Text>("v"),
                [&](std::string v) {
                    ran_on = std::this_thread::get_id();
                    // Asks the runtime whether the current thread is its I/O thread. A plain body
                    // has to see false, since a blocking file read there would stall the
                    // coroutines that share the loop.
                    plain_on_io = net::runtime().on_io_thread();
                    return v;
                }),
        command("coroutine", Async, arg<Text>("v"),
                [&](std::string v) -> net::Task<std::string> {
                    co_await next_turn_of_the_loop();
                    // Asked after the suspension, so it shows where the coroutine is resumed and
                    // not just where it was started.
                    coroutine_on_io = net::runtime().on_io_thread();
                    co_return v + "!";
                }),
    };
    Calls calls;
    auto reply = std::make_shared<Reply>();
    // Dispatched without the helper so that the wait for the main loop is visible as a step of its
    // own.
    ASSERT_TRUE(table.dispatch({"plain", nlohmann::json{{"v", "x"}}, Calls::recorder(reply)}, calls.shell()));
    // Nothing is answered until the main thread runs what the task posted.
    ASSERT_TRUE(calls.app.run_main_until([&] { return !reply->answers.empty(); }));
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());
    EXPECT_FALSE(plain_on_io) << "a plain body held up the I/O loop";
    // The body ran elsewhere, yet the answer callback runs here, so callbacks need no locking of
    // their own.
    EXPECT_EQ(reply->answers.at(0).thread, std::this_thread::get_id());
    EXPECT_EQ(reply->answers.at(0).value, Value("x"));

    // Through the helper this time, with the table of this test in place of the real one.
    const auto awaited = calls.call(table, "coroutine", nlohmann::json{{"v", "y"}});
    ASSERT_EQ(awaited.answers.size(), 1u);
    EXPECT_EQ(awaited.answers[0].value, Value("y!"));
    EXPECT_EQ(awaited.answers[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(coroutine_on_io);
}

// A missing argument does not make dispatch fail or answer at once. The fault is found inside the
// task and travels the same way as any other answer.
TEST(Dispatch, ATaskReadsItsArgumentsOnlyOnceItRuns) {
    bool ran = false;
    const CommandTable table{command("late", Async, arg<Text>("path"), [&](std::string) { ran = true; })};
    Calls calls;
    auto reply = std::make_shared<Reply>();
    // True although path is missing, because the name was found and the task was started.
    ASSERT_TRUE(table.dispatch({"late", nlohmann::json::object(), Calls::recorder(reply)}, calls.shell()));
    EXPECT_TRUE(reply->answers.empty());
    ASSERT_TRUE(calls.app.run_main_until([&] { return !reply->answers.empty(); }));
    // The answer has arrived by now, so the task is over, and the body was skipped because its
    // argument did not read.
    EXPECT_FALSE(ran);
    EXPECT_EQ(reply->answers[0].value,
              Value("invalid args `path` for command `late`: command late missing required key path"));
}

// Each body throws in its own way: at once or after a suspension, with a standard exception or a
// bare int, with plain or structured errors. In all cases the call must reject once and the
// exception must not escape.
TEST(Dispatch, ABodyThatThrowsIsAnsweredOnceWithTheExceptionsTextInTheShapeOfItsErrors) {
    using Staged = std::expected<int, probe::StageError>;
    // The declared return type decides the shape of the rejection. A body returning int rejects
    // with plain text, and one returning Staged rejects with the StageError record although it
    // throws something else.
    const CommandTable table{
        command("sync_throw", Sync, []() -> int { throw std::runtime_error("sync boom"); }),
        command("task_throw", Async, []() -> int { throw std::runtime_error("task boom"); }),
        command("coroutine_throw", Async,
                []() -> net::Task<int> {
                    // Throwing after a suspension means that the exception leaves a resumed
                    // coroutine, so a guard around the first call of the body would not see it.
                    co_await next_turn_of_the_loop();
                    throw std::runtime_error("late boom");
                }),
        command("odd_throw", Sync, []() -> int { throw 42; }),
        command("staged_throw", Sync, []() -> Staged { throw std::runtime_error("staged boom"); }),
        command("staged_task_throw", Async,
                []() -> net::Task<Staged> {
                    co_await next_turn_of_the_loop();
                    // An int carries no text, so the message falls back to the name of the
                    // command.
                    throw 42;
                }),
        // A library's exception reaches the page in short and without its tag.
        command("library_throw", Async,
                []() -> net::Task<Staged> {
                    co_await next_turn_of_the_loop();
                    // Reading a number from a JSON string makes the library throw a type error.
                    // Its text opens with a bracketed tag naming the exception, and the expected
                    // message begins after that tag.
                    co_return nlohmann::json(std::string(1000, '7')).get<int>();
                }),
        command("long_throw", Sync, []() -> int { throw std::runtime_error(std::string(1000, 'x')); }),
    };
    // Command name and expected rejection, either a plain string or a whole record. The text of
    // 1000 letters is cut to the first 200, followed by a single ellipsis character.
    const std::pair<std::string, Value> cases[] = {
        {"sync_throw", "sync boom"},
        {"task_throw", "task boom"},
        {"coroutine_throw", "late boom"},
        {"odd_throw", "command odd_throw failed"},
        {"staged_throw", {{"stage", "fault"}, {"message", "staged boom"}, {"system", nullptr}, {"content", nullptr}}},
        {"staged_task_throw",
         {{"stage", "fault"},
          {"message", "command staged_task_throw failed"},
          {"system", nullptr},
          {"content", nullptr}}},
        {"library_throw",
         {{"stage", "fault"},
          {"message", "type must be number, but is string"},
          {"system", nullptr},
          {"content", nullptr}}},
        {"long_throw", std::string(200, 'x') + "…"},
    };
    Calls calls;
    for (const auto& [name, text] : cases) {
        // The helper suits both kinds: a synchronous command has answered before the loop is asked
        // to run, and a task is waited for.
        const auto reply = calls.call(table, name, nlohmann::json::object());
        // One answer and no more, counted after the pending work has been run.
        ASSERT_EQ(reply.answers.size(), 1u) << name;
        EXPECT_FALSE(reply.answers[0].ok) << name;
        EXPECT_EQ(reply.answers[0].value, Value(text)) << name;
        EXPECT_EQ(reply.answers[0].thread, std::this_thread::get_id()) << name;
    }
}

// Starts all the tasks before the main loop gets to run, so that their answers pile up and have to
// be matched to the right callers.
TEST(Dispatch, ManyConcurrentTasksAreEachAnsweredExactlyOnce) {
    const CommandTable table{command("square", Async, arg<U32>("n"), [](std::uint32_t n) -> net::Task<std::uint64_t> {
        co_await next_turn_of_the_loop();
        // Widened before the multiplication, so the product is computed in 64 bits. A 32-bit
        // product would wrap for n of 65536 and above.
        co_return std::uint64_t{n} * n;
    })};
    Calls calls;
    constexpr int count = 300;
    std::vector<std::shared_ptr<Reply>> replies;
    for (int n = 0; n < count; ++n) {
        // Every call has its own reply, so an answer delivered to the wrong recorder shows up as a
        // wrong number or a wrong count.
        replies.push_back(std::make_shared<Reply>());
        table.dispatch({"square", nlohmann::json{{"n", n}}, Calls::recorder(replies.back())}, calls.shell());
    }
    // Runs between turns of the main loop and is true once no reply is empty. Answers may arrive
    // in any order.
    auto all_answered = [&] {
        for (const auto& reply : replies) {
            if (reply->answers.empty()) return false;
        }
        return true;
    };
    ASSERT_TRUE(calls.app.run_main_until(all_answered));
    // Second answers that are already queued are delivered here, before the counts are checked.
    calls.app.run_pending();
    for (int n = 0; n < count; ++n) {
        ASSERT_EQ(replies[n]->answers.size(), 1u) << n;
        // The expected value is worked out from the index, so reply 299 has to hold 89401.
        EXPECT_EQ(replies[n]->answers[0].value, Value(std::uint64_t(n) * n));
    }
}

// Covers how the return type of a body becomes an answer: void and an empty optional give null, a
// record goes through its to_json, and the error side of an expected turns into a rejection.
TEST(Dispatch, ResultsBecomeTheAnswerForms) {
    const CommandTable table{
        command("nothing", Sync, [] {}),
        command("none", Sync, [] { return std::optional<std::uint16_t>{}; }),
        command("port", Sync, [] { return std::optional<std::uint16_t>{8080}; }),
        command("record", Sync, [] { return probe::Reversed{}; }),
        command("records", Sync,
                [] {
                    return std::vector<probe::Reversed>{{1, 2}, {3, 4}};
                }),
        command("void_ok", Sync, [] { return std::expected<void, std::string>{}; }),
        command("text_error", Sync,
                [] { return std::expected<int, std::string>(std::unexpected("Unknown protocol: x")); }),
        command("object_error", Async,
                []() -> net::Task<std::expected<int, probe::StageError>> {
                    // The coroutine returns an error of a custom type, which goes through
                    // to_failure and rejects with the full record.
                    co_return std::unexpected(probe::StageError{"resolve", "Domain not found: a.b"});
                }),
        command("failure", Sync,
                [] {
                    // A body may also build the Outcome itself. Its failure is passed on as it is,
                    // with no further fields added.
                    return Outcome(std::unexpected(Failure::object(Value{{"kind", "timeout"}})));
                }),
        command("bad_utf8", Sync, [] { return std::string("\xff"); }),
        command("bad_utf8_error", Sync, [] { return std::expected<int, std::string>(std::unexpected("\xfe")); }),
    };
    // The answer is held as text, so the order of record fields is part of what is compared.
    struct Expected {
        std::string name;
        bool ok;
        std::string json;
    };
    const Expected cases[] = {
        {"nothing", true, "null"},
        {"none", true, "null"},
        {"port", true, "8080"},
        {"record", true, R"({"z":1,"a":2})"},
        {"records", true, R"([{"z":1,"a":2},{"z":3,"a":4}])"},
        {"void_ok", true, "null"},
        {"text_error", false, R"("Unknown protocol: x")"},
        {"object_error", false,
         R"({"stage":"resolve","message":"Domain not found: a.b","system":null,"content":null})"},
        {"failure", false, R"({"kind":"timeout"})"},
    };
    Calls calls;
    for (const auto& c : cases) {
        const auto reply = calls.call(table, c.name, nlohmann::json::object());
        ASSERT_EQ(reply.answers.size(), 1u) << c.name;
        EXPECT_EQ(reply.answers[0].ok, c.ok) << c.name;
        // For the record this means z before a, as its to_json wrote them.
        EXPECT_EQ(reply.answers[0].value.dump(), c.json) << c.name;
    }
    // A value the JSON writer cannot write rejects with the writer's text.
    for (const auto* name : {"bad_utf8", "bad_utf8_error"}) {
        // The first body succeeds with a string that is not UTF-8, and the second fails with one.
        // Both must reject with a readable text, since neither string can be written as JSON.
        const auto reply = calls.call(table, name, nlohmann::json::object());
        ASSERT_EQ(reply.answers.size(), 1u);
        EXPECT_FALSE(reply.answers[0].ok);
        // Only the start is compared, because the rest of the library's message depends on the
        // byte and its position.
        EXPECT_TRUE(reply.answers[0].value.get<std::string>().starts_with("invalid UTF-8"));
    }
}

// Parameters for the shell, the platform or the state are filled in from the call's shell. The
// remaining ones take the declared page arguments in order.
TEST(Dispatch, BodiesGetWhatTheShellSuppliesBeforeThePageArguments) {
    // Declared before the table because the bodies compare what they receive with its members.
    Calls calls;
    // One of the bodies runs as a task, but the helper waits for its answer before the next call
    // begins, so the list is used by one body at a time.
    std::vector<std::string> seen;
    // A mismatch is kept as a suffix on the entry, so the final comparison shows both which body
    // ran and whether it got the right objects.
    auto check = [&](std::string what, bool same) { seen.push_back(what + (same ? "" : " (wrong)")); };
    const CommandTable table{
        command("shell", Sync, arg<Text>("v"),
                [&](Shell s, std::string v) {
                    // Addresses are compared, so a copy of the platform or the state would count
                    // as wrong even with equal content.
                    check("shell " + v, &s.app == &calls.app && &s.state == calls.state.get());
                }),
        command("app", Sync, arg<Text>("v"),
                [&](platform::Platform& app, std::string v) { check("app " + v, &app == &calls.app); }),
        command("state", Async, arg<Text>("v"),
                [&](state::AppState& state, std::string v) { check("state " + v, &state == calls.state.get()); }),
        command("both", Sync,
                [&](platform::Platform& app, state::AppState& state) {
                    // With no page arguments declared, the members of the payload go unread.
                    check("both", &app == &calls.app && &state == calls.state.get());
                }),
    };
    for (const auto* name : {"shell", "app", "state", "both"}) {
        // The page sends members called state and app as well. They must not take the place of
        // what the shell supplies.
        const auto reply = calls.call(table, name, nlohmann::json{{"v", "x"}, {"state", "from page"}, {"app", 1}});
        ASSERT_EQ(reply.answers.size(), 1u) << name;
        EXPECT_TRUE(reply.answers[0].ok) << name;
    }
    // Also proves that each body ran once and in the order of the calls, with v passed through as
    // x where it is declared.
    EXPECT_EQ(seen, (std::vector<std::string>{"shell x", "app x", "state x", "both"}));
}

}  // namespace
}  // namespace nerim::commands::testing
