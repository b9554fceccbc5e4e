#include "commands/table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/platform.hpp"

namespace nerim::commands {
namespace {

constexpr auto log_target = "nerim::commands";

// A body that throws is a fault of the program, not an answer: the call is still answered,
// with the exception's text, so the page's promise never hangs.
Failure thrown(std::string_view name, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log::warn(log_target, "commands: {} threw: {}", name, e.what());
        return Failure(std::string(e.what()));
    } catch (...) {
        log::warn(log_target, "commands: {} threw a non-standard exception", name);
        return Failure(fmt::format("command {} failed", name));
    }
}

// The page receives compact JSON text; a value that cannot be written (text that is not
// UTF-8) rejects with the writer's own text instead.
void answer(const Answer& to, Outcome outcome) {
    const bool ok = outcome.has_value();
    Value value = ok ? std::move(*outcome) : std::move(outcome.error()).value();
    try {
        (void)value.dump();
    } catch (const nlohmann::json::exception& e) {
        to(false, Value(e.what()));
        return;
    }
    to(ok, std::move(value));
}

Outcome run_guarded(const Command::RunSync& run, std::string_view name, const Payload& payload, Shell shell) {
    try {
        return run(name, payload, shell);
    } catch (...) {
        return std::unexpected(thrown(name, std::current_exception()));
    }
}

net::Task<void> answer_from_task(Command::RunTask run, std::string_view name, Call call, Shell shell) {
    std::optional<Outcome> outcome;
    try {
        outcome = co_await run(name, std::move(call.payload), shell);
    } catch (...) {
        outcome = std::unexpected(thrown(name, std::current_exception()));
    }
    shell.app.post_to_main([to = std::move(call.answer), result = std::move(*outcome)]() mutable {
        answer(to, std::move(result));
    });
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
        answer(call.answer, run_guarded(*run, command->name, call.payload, shell));
    } else {
        const auto& task = std::get<Command::RunTask>(command->run);
        net::runtime().spawn(answer_from_task(task, command->name, std::move(call), shell));
    }
    return true;
}

namespace detail {

Outcome not_built_failure(std::string_view name) {
    return std::unexpected(Failure(fmt::format("{} is not available in this build", name)));
}

}  // namespace detail

bool invoke_handler(Call call, Shell shell) {
    return command_table().dispatch(std::move(call), shell);
}

}  // namespace nerim::commands
