// The command table as data: one entry per command with its name, how it runs, its typed page
// arguments and its body. Reading arguments, the fault texts and the answer forms live here
// once; a body only ever sees values it can use.
//
//     command("add_bookmark", Sync, arg<Text>("domain"), arg<Text>("title"), arg<OptText>("favicon"), add)
//
// A body takes the page arguments in table order, optionally preceded by what the shell
// supplies: `Shell`, `platform::Platform&`, `state::AppState&`, or `Platform&, AppState&`.
// It returns nothing (null), a value, `std::optional` (null when empty) or `std::expected` whose
// error is a text or a `Failure`; an `Async` body may also return `net::Task` of any of those.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "commands/outcome.hpp"
#include "net/runtime.hpp"

namespace nerim::commands {

// Runs at once on the calling (main) thread.
struct SyncMode {};
inline constexpr SyncMode Sync{};
// Runs as a task on the async runtime; its arguments are read inside the task. A body that is no
// task runs on the runtime's worker pool.
struct AsyncMode {};
inline constexpr AsyncMode Async{};

struct Command {
    using RunSync = std::function<Outcome(std::string_view name, const Payload&, Shell)>;
    using RunTask = std::function<net::Task<Outcome>(std::string_view name, Payload, Shell)>;
    // Reads the arguments without running the body: the rejection text of the first fault, if any.
    using CheckArguments = std::function<std::optional<std::string>(std::string_view name, const Payload&)>;

    std::string_view name;  // a string literal: tasks still running keep referring to it
    std::variant<RunSync, RunTask> run;
    CheckArguments check_arguments;
    FaultFailure fault;  // how a fault of the body rejects: in the shape of its own errors
};

class CommandTable {
public:
    CommandTable(std::initializer_list<Command> commands) : commands_(commands) {}

    // Answers the call exactly once (now, or later from the main thread) and returns true when
    // its name is a command; returns false without answering otherwise.
    bool dispatch(Call call, Shell shell) const;

    const Command* find(std::string_view name) const;
    const std::vector<Command>& commands() const { return commands_; }

private:
    std::vector<Command> commands_;
};

// The browser's own table.
const CommandTable& command_table();

namespace detail {

template <class T>
struct is_task : std::false_type {};
template <class T, class Executor>
struct is_task<boost::asio::awaitable<T, Executor>> : std::true_type {};

template <class Body, class... T>
decltype(auto) call_body(Body& body, Shell shell, T&&... values) {
    if constexpr (std::is_invocable_v<Body&, Shell, T...>) return std::invoke(body, shell, std::forward<T>(values)...);
    else if constexpr (std::is_invocable_v<Body&, platform::Platform&, state::AppState&, T...>)
        return std::invoke(body, shell.app, shell.state, std::forward<T>(values)...);
    else if constexpr (std::is_invocable_v<Body&, platform::Platform&, T...>)
        return std::invoke(body, shell.app, std::forward<T>(values)...);
    else if constexpr (std::is_invocable_v<Body&, state::AppState&, T...>)
        return std::invoke(body, shell.state, std::forward<T>(values)...);
    else return std::invoke(body, std::forward<T>(values)...);
}

// Reads the arguments in table order, stopping at the first fault.
template <class... Reader>
std::expected<std::tuple<typename Reader::type...>, std::string> read_arguments(std::string_view name,
                                                                                const std::tuple<Arg<Reader>...>& args,
                                                                                const Payload& payload) {
    std::tuple<std::optional<typename Reader::type>...> read;
    std::string fault;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        [[maybe_unused]] auto take_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
            auto value = take(std::get<N>(args), name, payload);
            if (!value) {
                fault = std::move(value.error());
                return false;
            }
            std::get<N>(read).emplace(std::move(*value));
            return true;
        };
        return (take_one(std::integral_constant<std::size_t, I>{}) && ...);
    }(std::index_sequence_for<Reader...>{});
    if (!ok) return std::unexpected(std::move(fault));
    return std::apply([](auto&... value) { return std::tuple(std::move(*value)...); }, read);
}

// Runs a body that answers at once with the arguments it was given.
template <class Body, class Values>
Outcome invoke(Body& body, Values& values, Shell shell) {
    return std::apply(
        [&](auto&... value) -> Outcome {
            using Result = decltype(call_body(body, shell, std::move(value)...));
            if constexpr (std::is_void_v<Result>) {
                call_body(body, shell, std::move(value)...);
                return Value(nullptr);
            } else {
                return to_outcome(call_body(body, shell, std::move(value)...));
            }
        },
        values);
}

template <class Body, class... Reader>
Outcome run_now(std::string_view name, Body& body, const std::tuple<Arg<Reader>...>& args, const Payload& payload,
                Shell shell) {
    auto values = read_arguments(name, args, payload);
    if (!values) return std::unexpected(Failure(std::move(values.error())));
    return invoke(body, *values, shell);
}

template <class Body, class Values>
struct body_result;
template <class Body, class... T>
struct body_result<Body, std::tuple<T...>> {
    using type = decltype(call_body(std::declval<Body&>(), std::declval<Shell>(), std::declval<T>()...));
};

// The coroutine that owns an asynchronous call: payload, body and arguments live in its frame.
template <class Body, class... Reader>
net::Task<Outcome> run_in_task(std::string_view name, Body body, std::tuple<Arg<Reader>...> args, Payload payload,
                               Shell shell) {
    auto values = read_arguments(name, args, payload);
    if (!values) co_return std::unexpected(Failure(std::move(values.error())));
    using Result = typename body_result<Body, std::remove_reference_t<decltype(*values)>>::type;
    if constexpr (is_task<Result>::value) {
        auto task = std::apply([&](auto&... value) { return call_body(body, shell, std::move(value)...); }, *values);
        if constexpr (std::is_void_v<typename Result::value_type>) {
            co_await std::move(task);
            co_return Value(nullptr);
        } else {
            co_return to_outcome(co_await std::move(task));
        }
    } else {
        // A body that is no task blocks (a file read, a disk sync): on the worker pool, so it
        // never holds up the I/O loop.
        auto blocking = net::runtime().offload([&] { return invoke(body, *values, shell); });
        co_return co_await std::move(blocking);
    }
}

// The fault form of a body's result (its task's result for a task).
template <class Body, class... Reader>
FaultFailure fault_of(const std::tuple<Arg<Reader>...>&) {
    using Result = typename body_result<Body, std::tuple<typename Reader::type...>>::type;
    if constexpr (is_task<Result>::value) return fault_failure<typename Result::value_type>();
    else return fault_failure<Result>();
}

template <class... Reader>
Command::CheckArguments checker(std::tuple<Arg<Reader>...> args) {
    return [args](std::string_view name, const Payload& payload) -> std::optional<std::string> {
        auto values = read_arguments(name, args, payload);
        if (!values) return std::move(values.error());
        return std::nullopt;
    };
}

template <class Mode, class Body, class Args>
Command make_command(std::string_view name, Body body, Args args) {
    if constexpr (std::same_as<Mode, SyncMode>) {
        return {name,
                Command::RunSync([body, args](std::string_view name, const Payload& payload, Shell shell) mutable {
                    return run_now(name, body, args, payload, shell);
                }),
                checker(args), fault_of<Body>(args)};
    } else {
        return {name, Command::RunTask([body, args](std::string_view name, Payload payload, Shell shell) {
                    return run_in_task(name, body, args, std::move(payload), shell);
                }),
                checker(args), fault_of<Body>(args)};
    }
}

}  // namespace detail

// One line of a table: the name, Sync or Async, the page arguments in reading order, the body.
template <class Mode, class... Parts>
Command command(std::string_view name, Mode, Parts... parts) {
    static_assert(sizeof...(Parts) >= 1, "a command needs a body");
    auto all = std::tuple(std::move(parts)...);
    constexpr auto count = sizeof...(Parts) - 1;
    auto body = std::get<count>(std::move(all));
    auto args = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple(std::get<I>(std::move(all))...);
    }(std::make_index_sequence<count>{});
    return detail::make_command<Mode>(name, std::move(body), std::move(args));
}

}  // namespace nerim::commands
