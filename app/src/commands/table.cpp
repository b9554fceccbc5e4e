#include "commands/table.hpp"

#include <algorithm>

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

// The page receives compact JSON text; a value that cannot be written (text that is not
// UTF-8) rejects with the writer's own text instead, without the library's tag.
void answer(const Answer& to, Outcome outcome) {
    const bool ok = outcome.has_value();
    Value value = ok ? std::move(*outcome) : std::move(outcome.error()).value();
    try {
        (void)value.dump();
    } catch (const nlohmann::json::exception& e) {
        to(false, Value(outside_json::describe(e)));
        return;
    }
    to(ok, std::move(value));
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
    shell.app.post_to_main(
        [to = std::move(call.answer), result = std::move(*outcome)]() mutable { answer(to, std::move(result)); });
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
        answer(call.answer, run_guarded(*command, *run, call.payload, shell));
    } else {
        net::runtime().spawn(answer_from_task(*command, std::move(call), shell));
    }
    return true;
}

bool invoke_handler(Call call, Shell shell) { return command_table().dispatch(std::move(call), shell); }

}  // namespace nerim::commands
