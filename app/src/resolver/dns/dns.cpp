/*
 * Resolves a host name over DNS-over-HTTPS and answers with an https URL of that name. dns_resolve
 * has question_name check and convert the name, asks for A records through doh_lookup, and asks
 * for AAAA only when the first answer held no address. The address found only shows that the name
 * is in use and supplies the TTL; it does not appear in the result. Transport, HTTP, parsing and
 * server faults become resolution_failed, while a malformed name or a lack of addresses becomes
 * not_found.
 */
#include "resolver/dns/dns.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>

#include <idn2.h>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "resolver/tld_tables.hpp"

namespace nerim::resolver::dns {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::resolver::dns";
constexpr std::size_t MAX_LABEL_BYTES = 63;
// DNS allows 255 bytes on the wire, where a name takes two more than its text: the first label's
// length byte and the closing root byte. That leaves 253.
constexpr std::size_t MAX_NAME_BYTES = 253;
constexpr std::uint64_t MIN_TTL = 60;
constexpr std::uint64_t MAX_TTL = 86'400;

ResolverError not_a_host_name(std::string_view name) {
    return ResolverError::not_found(fmt::format("{} is not a valid host name", name));
}

// Besides blanks and control bytes, this refuses the characters that would end or split the host
// part of the URL web_address builds.
bool forbidden_in_host(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '@' || c == '?' || c == '#' || c == ':' || c == '/' || c == '\\';
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

// ASCII labels pass as they are (IDNA2008 would refuse real-world ones such as "r3---sn");
// others become A-labels through UTS #46 processing.
std::optional<std::string> to_a_label(std::string_view label) {
    if (is_ascii(label)) return std::string(label);
    char* out = nullptr;
    // libidn2 needs a null-terminated string, which a view into the name is not. No null byte can
    // hide inside, since question_name refuses it first.
    const std::string input(label);
    // Nontransitional processing keeps letters such as "ß": "faß" becomes "xn--fa-hia" and not
    // "fass".
    if (idn2_to_ascii_8z(input.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
    // The library allocated the result, so its own idn2_free must release it, even if the copy
    // below throws.
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
    return std::string(out);
}

bool labels_fit(std::string_view ascii_name) {
    if (ascii_name.size() > MAX_NAME_BYTES) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = ascii_name.find('.', start);
        const std::size_t len = (dot == std::string_view::npos ? ascii_name.size() : dot) - start;
        // A zero length catches a leading, trailing or doubled dot as well as the empty name.
        if (len == 0 || len > MAX_LABEL_BYTES) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::string_view rcode_name(std::uint8_t rcode) {
    // Codes 0 and 3 have no case because server_failure returns before it asks for their names.
    switch (rcode) {
    case 1: return "FORMERR";
    case 2: return "SERVFAIL";
    case 4: return "NOTIMP";
    case 5: return "REFUSED";
    default: return "unassigned";
    }
}

// NOERROR and NXDOMAIN are answers; any other code means the server could not answer.
std::optional<ResolverError> server_failure(const dns_wire::DnsMessage& message, std::string_view name) {
    if (message.rcode == 0 || message.rcode == 3) return std::nullopt;
    return ResolverError::resolution_failed(
        fmt::format("DoH server answered rcode {} ({}) for {}", message.rcode, rcode_name(message.rcode), name));
}

bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

const dns_wire::DnsRecord* first_address(const dns_wire::DnsMessage& message, std::uint16_t rtype) {
    // After server_failure the only nonzero code left is NXDOMAIN, which counts as having no
    // address.
    if (message.rcode != 0) return nullptr;
    // An answer can list CNAME records ahead of the address, so the type is checked on each
    // record. The pointer returned points into message, which must outlive it.
    for (const auto& record : message.answers)
        if (record.rtype == rtype && !is_blank(record.data)) return &record;
    return nullptr;
}

Resolution web_address(const dns_wire::DnsRecord& record, std::string name) {
    // Uses the name as the caller gave it, not the converted question, so Unicode letters and a
    // trailing dot stay. It is built before name is moved into the result.
    std::string url = "https://" + name;
    // A TTL of 5 is raised to 60 and one of 200000 is cut to 86400.
    return Resolution{std::clamp<std::uint64_t>(record.ttl, MIN_TTL, MAX_TTL), Http{std::move(url)}, std::move(name),
                      "dns"};
}

}  // namespace

net::HttpClientOptions doh_client_options() {
    net::HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.total_timeout = std::chrono::seconds(10);
    return options;
}

std::expected<std::string, ResolverError> question_name(std::string_view name) {
    if (name.empty()) return std::unexpected(ResolverError::not_found("the name is missing"));
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return forbidden_in_host(c); }))
        return std::unexpected(not_a_host_name(name));
    std::string_view host = name;
    // One trailing dot only marks a full name and is dropped. A second one leaves an empty last
    // label, which labels_fit refuses.
    if (host.ends_with('.')) host.remove_suffix(1);

    std::string ascii;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        auto label = to_a_label(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!label) return std::unexpected(not_a_host_name(name));
        // start is 0 only for the first label, so dots go between labels.
        if (start) ascii += '.';
        ascii += *label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Lengths are checked after conversion because it can lengthen a label: "bücher" is 7 bytes in
    // UTF-8, but "xn--bcher-kva" is 13.
    if (!labels_fit(ascii)) return std::unexpected(not_a_host_name(name));
    return ascii;
}

DnsResolver::DnsResolver(net::HttpClient client, std::string endpoint)
    : client_(std::move(client)), endpoint_(std::move(endpoint)) {
    for (auto& tld : tld_tables::list_lines(tld_tables::icann_list_text())) icann_tlds_.insert(std::move(tld));
}

// Only the queried TLD is lowered, so the stored entries have to be lower case already for a
// match.
bool DnsResolver::can_resolve(std::string_view tld) const { return icann_tlds_.contains(ascii::lower(tld)); }

// The task returned reads client_ and endpoint_, so this resolver must outlive it.
net::Task<ResolveResult> DnsResolver::resolve(std::string name) const { return dns_resolve(std::move(name)); }

net::Task<ResolveResult> DnsResolver::dns_resolve(std::string name) const {
    log::info(LOG_TARGET, "DNS resolving: {}", name);
    auto question = question_name(name);
    if (!question) co_return std::unexpected(std::move(question.error()));

    auto a = co_await doh_lookup(*question, dns_wire::TYPE_A);
    if (!a) co_return std::unexpected(std::move(a.error()));
    // A server failure on the A query ends the lookup at once; AAAA is tried only after a proper
    // answer without a usable address.
    if (auto failed = server_failure(*a, name)) co_return std::unexpected(std::move(*failed));
    if (auto record = first_address(*a, dns_wire::TYPE_A)) co_return web_address(*record, std::move(name));

    auto aaaa = co_await doh_lookup(*question, dns_wire::TYPE_AAAA);
    if (!aaaa) co_return std::unexpected(std::move(aaaa.error()));
    if (auto failed = server_failure(*aaaa, name)) co_return std::unexpected(std::move(*failed));
    if (auto record = first_address(*aaaa, dns_wire::TYPE_AAAA)) co_return web_address(*record, std::move(name));

    // Reached both when the name does not exist and when it exists without addresses; callers see
    // the same not_found.
    co_return std::unexpected(ResolverError::not_found("No A/AAAA records for " + name));
}

// Sends one question and returns the parsed message whatever its rcode; judging that code is left
// to dns_resolve. The question is taken by value so that the coroutine frame owns it across the
// awaits.
net::Task<std::expected<dns_wire::DnsMessage, ResolverError>> DnsResolver::doh_lookup(std::string question,
                                                                                      std::uint16_t qtype) const {
    auto fail = [](std::string text) { return std::unexpected(ResolverError::resolution_failed(std::move(text))); };
    const auto query = dns_wire::build_dns_query(question, qtype);
    net::HttpRequest request;
    // The whole binary query travels in the URL, and base64url keeps it free of characters that
    // would need escaping there.
    request.url = fmt::format("{}?dns={}", endpoint_, dns_wire::base64url_encode(query));
    request.headers = {{"Accept", "application/dns-message"}};
    request.max_body_bytes = MAX_DOH_BODY_BYTES;

    auto response = co_await client_.send(std::move(request));
    if (!response) co_return fail("DoH request: " + response.error().message);
    // The status is tested before the body is read, so an HTTP error page is reported by its
    // status and not as a DNS parsing fault.
    if (!response->is_success()) co_return fail("DoH HTTP " + response->status_text());
    auto body = co_await response->body();
    if (!body) co_return fail("DoH body: " + body.error().message);
    // A view into body, not a copy; body stays alive in the frame until parsing is done.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body->data());
    auto message = dns_wire::parse_dns_response({bytes, body->size()});
    if (!message) co_return fail("DoH parse: " + message.error());
    co_return std::move(*message);
}

}  // namespace nerim::resolver::dns
