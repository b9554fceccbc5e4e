/*
 * Finds the raw JSON member behind one command argument and words the rejection when there is
 * none, for `take` to read or pass on.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace nerim::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reading) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reading);
}

Reading<const nlohmann::json*> find_argument(std::string_view command, std::string_view key, bool may_be_absent,
                                             const Payload& payload) {
    const auto* object = std::get_if<nlohmann::json>(&payload);
    if (object == nullptr) {
        return std::unexpected(invalid_args(
            key, command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
    }
    // JSON that is no object counts as having no members, so optional arguments still read as
    // absent.
    if (object->is_object()) {
        const auto member = object->find(key);
        // Points into the payload, which must outlive it; a null member still gives a non-null
        // pointer.
        if (member != object->end()) return &*member;
    }
    if (may_be_absent) return nullptr;
    return std::unexpected(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
}

}  // namespace nerim::commands
