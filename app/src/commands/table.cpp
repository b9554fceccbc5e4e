#include "commands/table.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "outside_json/outside_json.hpp"
#include "platform/platform.hpp"

namespace nerim::commands {
namespace {

constexpr auto TABLE_LOG_TARGET = "nerim::commands";

// A body that throws is a fault of the program, not an answer: the call is still answered,
// in the shape of the command's own errors and with a short text of the fault (never a library's
// tagged one), so the page's promise never hangs.
Failure thrown(const Command& command, std::exception_ptr error) {
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const nlohmann::json::exception& e) {
        text = outside_json::describe(e);
    } catch (const std::exception& e) {
        text = outside_json::excerpt(e.what());
    } catch (...) {
        log::warn(TABLE_LOG_TARGET, "commands: {} threw a non-standard exception", command.name);
        return command.fault(fmt::format("command {} failed", command.name));
    }
    log::warn(TABLE_LOG_TARGET, "commands: {} threw: {}", command.name, text);
    return command.fault(std::move(text));
}

// The page receives compact JSON text; a value that cannot be written (text that is not UTF-8)
// rejects with the writer's own text instead, without the library's tag. The value is written
// where nothing is kept: the writer refuses there what it would refuse for the page, and a large
// answer is not held a second time as text.
Outcome writable(Outcome outcome) {
    try {
        std::ostream nowhere(nullptr);
        nowhere << (outcome ? *outcome : outcome.error().value());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Failure(outside_json::describe(e)));
    }
    return outcome;
}

// About how many bytes of text an answer holds, counted only until it is clearly more than
// LARGE_INPUT_BYTES, so that counting stays short whatever the answer.
std::size_t answer_bytes(const Value& value) {
    constexpr std::size_t most_values = 4096;
    std::size_t bytes = 0, values = 0;
    std::vector<const Value*> pending{&value};
    while (!pending.empty() && bytes <= net::LARGE_INPUT_BYTES) {
        if (++values > most_values) return net::LARGE_INPUT_BYTES + 1;
        const Value& next = *pending.back();
        pending.pop_back();
        if (next.is_string()) {
            bytes += next.get_ref<const std::string&>().size();
        } else if (next.is_binary()) {
            bytes += next.get_binary().size();
        } else if (next.is_object()) {
            for (const auto& [key, member] : next.items()) {
                bytes += key.size();
                pending.push_back(&member);
            }
        } else if (next.is_array()) {
            for (const auto& element : next) pending.push_back(&element);
        }
    }
    return bytes;
}

// Writing out a large answer takes time that grows with it: on the worker pool, never on the I/O
// loop or the main thread.
net::Task<Outcome> writable_off_the_loop(Outcome outcome) {
    const auto bytes = answer_bytes(outcome ? *outcome : outcome.error().value());
    auto checked = net::runtime().offload_when_large(bytes, [&] { return writable(std::move(outcome)); });
    co_return co_await std::move(checked);
}

void answer(const Answer& to, Outcome outcome) {
    const bool ok = outcome.has_value();
    to(ok, ok ? std::move(*outcome) : std::move(outcome.error()).value());
}

Outcome run_guarded(const Command& command, const Command::RunSync& run, const Payload& payload, Shell shell) {
    try {
        return run(command.name, payload, shell);
    } catch (...) {
        return std::unexpected(thrown(command, std::current_exception()));
    }
}

net::Task<void> answer_from_task(Command command, Call call, Shell shell) {
    std::optional<Outcome> outcome;
    try {
        const auto& run = std::get<Command::RunTask>(command.run);
        outcome = co_await run(command.name, std::move(call.payload), shell);
    } catch (...) {
        outcome = std::unexpected(thrown(command, std::current_exception()));
    }
    auto checked = writable_off_the_loop(std::move(*outcome));
    auto result = co_await std::move(checked);
    shell.app.post_to_main(
        [to = std::move(call.answer), result = std::move(result)]() mutable { answer(to, std::move(result)); });
}

}  // namespace

const Command* CommandTable::find(std::string_view name) const {
    const auto found = std::ranges::find(commands_, name, &Command::name);
    return found == commands_.end() ? nullptr : &*found;
}

bool CommandTable::dispatch(Call call, Shell shell) const {
    const Command* command = find(call.name);
    if (command == nullptr) return false;
    if (const auto* run = std::get_if<Command::RunSync>(&command->run)) {
        answer(call.answer, writable(run_guarded(*command, *run, call.payload, shell)));
    } else {
        net::runtime().spawn(answer_from_task(*command, std::move(call), shell));
    }
    return true;
}

bool invoke_handler(Call call, Shell shell) { return command_table().dispatch(std::move(call), shell); }

}  // namespace nerim::commands
