/*
 * Turns the data of DNS answers into something that can be opened. A TXT text is matched against a
 * table of prefixes, whose rows say which part of the text to keep and which kind of content to
 * build from it. The data of A, AAAA and CNAME records becomes a web URL instead. The functions
 * work on their arguments and constants alone and keep no state.
 */
#include "resolver/handshake/hns_content.hpp"

#include <array>

#include "ascii/ascii.hpp"
#include "resolver/dns/dns_wire.hpp"

namespace nerim::resolver::handshake {
namespace {

// Rest keeps what follows the prefix; Whole keeps the prefix too, since a URL or a bare CID is
// incomplete without it.
enum class Value { Rest, Whole };

struct TxtForm {
    std::string_view prefix;
    Value value;
    ContentTarget (*make)(std::string);
};

// The first matching row with a value wins. A new prefix that extends another one must stand above
// it, or the shorter one takes its texts.
const std::array<TxtForm, 8> TXT_FORMS{{
    {"dnslink=/ipfs/", Value::Rest, [](std::string v) -> ContentTarget { return Ipfs{std::move(v)}; }},
    {"dnslink=/ipns/", Value::Rest, [](std::string v) -> ContentTarget { return IpnsPath{std::move(v)}; }},
    {"ar://", Value::Rest, [](std::string v) -> ContentTarget { return Arweave{std::move(v)}; }},
    {"arweave://", Value::Rest, [](std::string v) -> ContentTarget { return Arweave{std::move(v)}; }},
    {"https://", Value::Whole, [](std::string v) -> ContentTarget { return Http{std::move(v)}; }},
    {"http://", Value::Whole, [](std::string v) -> ContentTarget { return Http{std::move(v)}; }},
    {"Qm", Value::Whole, [](std::string v) -> ContentTarget { return Ipfs{std::move(v)}; }},
    {"bafy", Value::Whole, [](std::string v) -> ContentTarget { return Ipfs{std::move(v)}; }},
}};

}  // namespace

std::optional<ContentTarget> parse_txt_target(std::string_view text) {
    const std::string_view trimmed = ascii::trim(text);
    for (const auto& form : TXT_FORMS) {
        if (!trimmed.starts_with(form.prefix)) continue;
        const std::string_view value =
            form.value == Value::Rest ? ascii::trim(trimmed.substr(form.prefix.size())) : trimmed;
        if (!value.empty()) return form.make(std::string(value));
    }
    return std::nullopt;
}

std::optional<std::string> address_record_url(std::uint16_t rtype, std::string_view data) {
    std::string_view value = ascii::trim(data);
    if (rtype == dns_wire::TYPE_CNAME)
        while (value.ends_with('.')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    switch (rtype) {
    case dns_wire::TYPE_A: return "http://" + std::string(value);
    case dns_wire::TYPE_AAAA: return "http://[" + std::string(value) + "]";
    case dns_wire::TYPE_CNAME: return "https://" + std::string(value);
    default: return std::nullopt;
    }
}

std::string_view rcode_name(std::uint8_t rcode) {
    switch (rcode) {
    case 0: return "NOERROR";
    case 1: return "FORMERR";
    case 2: return "SERVFAIL";
    case 3: return "NXDOMAIN";
    case 4: return "NOTIMP";
    case 5: return "REFUSED";
    default: return "UNKNOWN";
    }
}

}  // namespace nerim::resolver::handshake
