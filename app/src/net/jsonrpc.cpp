/*
 * Sorts an answer by its id and quotes that id for errors, both through one lookup so they agree
 * on when it is missing.
 */
#include "net/jsonrpc.hpp"

#include "outside_json/outside_json.hpp"

namespace nerim::net {
namespace {

// The pointer refers into answer and must not outlive it.
const nlohmann::json* id_of(const nlohmann::json& answer) {
    if (!answer.is_object()) return nullptr;
    const auto found = answer.find("id");
    return found == answer.end() || found->is_null() ? nullptr : &*found;
}

}  // namespace

JsonRpcAddressee addressee(const nlohmann::json& answer, std::uint64_t request_id) {
    const nlohmann::json* id = id_of(answer);
    if (!id) return JsonRpcAddressee::Unknown;
    // The type test comes first: get alone would turn 7.0 into 7 and throw on "7".
    const bool same = id->is_number_unsigned() && id->get<std::uint64_t>() == request_id;
    return same ? JsonRpcAddressee::Request : JsonRpcAddressee::Other;
}

std::string quoted_id(const nlohmann::json& answer) {
    const nlohmann::json* id = id_of(answer);
    return id ? outside_json::excerpt_json(*id) : "none";
}

}  // namespace nerim::net
