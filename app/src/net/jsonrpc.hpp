// What a JSON-RPC 2.0 client checks of every answer before it takes anything from it: whose
// answer it is. An answer for another request is none for this one, whatever it holds.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace nerim::net {

enum class JsonRpcAddressee {
    Request,  // the answer carries the request's id
    Unknown,  // null or no id: the server could not read ours, which only an error may say
    Other,    // any other id
};

// By the answer's "id" member against the request's numeric id; an answer that is no object
// has no id.
JsonRpcAddressee addressee(const nlohmann::json& answer, std::uint64_t request_id);

// The answer's id as an error quotes it ("none" when it has none).
std::string quoted_id(const nlohmann::json& answer);

}  // namespace nerim::net
