// A message from the page's half of the bridge, and the arguments of the command it names, read
// the way the dispatcher reads them before a body runs: every message is answered exactly once,
// whatever it holds. The commands here take one of each kind of argument the browser's commands
// take; the window operations run on a window that only records them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "platform/fake.hpp"
#include "platform/page_messages.hpp"
#include "store/agent_manifest.hpp"
#include "store/records.hpp"

using namespace nerim;

namespace {

const commands::CommandTable& argument_kinds() {
    using namespace commands;
    static const CommandTable table{
        command("texts", Sync, arg<Text>("domain"), arg<OptText>("favicon"),
                [](std::string, std::optional<std::string>) {}),
        command("numbers", Sync, arg<U32>("tabId"), arg<Number>("x"), arg<OptUnsigned>("limit"),
                arg<Boolean>("visible"), [](std::uint32_t, double, std::optional<std::uint64_t>, bool) {}),
        command("json", Sync, arg<JsonValue>("arguments"), [](nlohmann::json) {}),
        command("session", Sync, arg<Records<store::SessionTab>>("tabs"), [](std::vector<store::SessionTab>) {}),
        command("window", Sync, arg<Record<store::WindowState>>("state"), [](store::WindowState) {}),
        command("panel", Sync, arg<Record<store::SidePanelState>>("state"), [](store::SidePanelState) {}),
        command("agent", Sync, arg<Text>("name"), arg<Record<store::AgentManifest>>("manifest"),
                [](std::string, store::AgentManifest) {}),
    };
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform::FakeWindow window("main");
    int answers = 0;
    const platform::PageAnswer answer = [&](bool, platform::PageValue value) {
        ++answers;
        (void)value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const platform::PageCallHandler arguments_only = [](platform::PageCall call) {
        for (const auto& command : argument_kinds().commands()) {
            if (command.name != call.name) continue;
            const auto fault = command.check_arguments(command.name, call.payload);
            call.answer(!fault, fault ? platform::PageValue(*fault) : platform::PageValue());
            return true;
        }
        return false;
    };
    platform::handle_page_message(text, &window, arguments_only, answer);
    if (answers != 1) __builtin_trap();
    return 0;
}
