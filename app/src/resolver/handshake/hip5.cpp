/*
 * Finds HIP-5 registries among a TLD's NS names and reads a name's content from such a registry on
 * Ethereum. Hip5State tries its RPC URLs in order; at each it finds the zone's resolver contract,
 * from a cache shared by all URLs or from the registry, and then asks that contract for the TXT,
 * contenthash and address records together. hip5_content_from_records picks the winner by fixed
 * precedence. The kind of error steers the loop: a failed resolution moves on to the next URL, and
 * other errors are final.
 */
#include "resolver/handshake/hip5.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "net/hex.hpp"
#include "net/keccak.hpp"
#include "net/url.hpp"
#include "resolver/contenthash.hpp"
#include "resolver/contract_calls.hpp"
#include "resolver/handshake/hns_content.hpp"

namespace nerim::resolver::hip5 {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::resolver::hip5";
// Used for the start and the success of a lookup, so that they appear under the same target as the
// rest of the Handshake resolver; details of single RPC endpoints go to LOG_TARGET.
constexpr std::string_view FRONT_TARGET = "nerim::resolver::handshake";

// The result is a view into the argument, so it must not outlive the caller's string.
std::string_view without_trailing_dots(std::string_view s) {
    while (s.ends_with('.')) s.remove_suffix(1);
    return s;
}

// Builds a ResolutionFailed error, the kind that makes resolve_via_hip5 try another endpoint.
ResolverError call_failed(std::string_view label, const net::EthRpcError& error) {
    return ResolverError::resolution_failed(fmt::format("{} failed: {}", label, error.display()));
}

// A record call whose failure becomes "<label> failed: <text>"; never throws.
net::Task<CallOutcome> record_call(net::EthRpcClient rpc, net::Address resolver, Node node, net::Hash32 name_hash,
                                   std::uint16_t rtype, std::string label) {
    // Parameters are taken by value because the coroutine is created first and awaited later, as
    // part of a group; its frame then owns them.
    auto bytes =
        co_await finish_dns_record_call(start_eth_call(build_dns_record_call(rpc, resolver, node, name_hash, rtype)));
    if (!bytes) co_return std::unexpected(call_failed(label, bytes.error()));
    co_return std::move(*bytes);
}

// Two layers of absence: an empty optional means the question was not asked, while a CallOutcome
// inside it holds the bytes or the call's error.
net::Task<std::optional<CallOutcome>> contenthash_call(net::EthRpcClient rpc, net::Address resolver, Node node,
                                                       bool ask) {
    if (!ask) co_return std::nullopt;
    auto bytes = co_await finish_contenthash_call(start_eth_call(build_contenthash_call(rpc, resolver, node)));
    if (!bytes) co_return CallOutcome(std::unexpected(call_failed("contenthash()", bytes.error())));
    co_return CallOutcome(std::move(*bytes));
}

// Gives the first record of the wanted type that makes a URL. Finding none is no error, and the
// caller goes on to the next type.
std::optional<TargetWithTtl> first_address(const std::string& name, std::uint16_t rtype, const net::Bytes& bytes) {
    for (const auto& record : decode_dns_records(name, rtype, bytes)) {
        if (record.rtype != rtype) continue;
        // Host names in records may end in a dot: "host.example." is passed on as "host.example".
        if (auto url = handshake::address_record_url(rtype, without_trailing_dots(record.data)))
            return TargetWithTtl{Http{std::move(*url)}, record.ttl};
    }
    return std::nullopt;
}

}  // namespace

// Looks for a name made of an address and the label "_eth". The first match in record order wins,
// and other NS names are ignored.
std::optional<net::Address> hip5_registry_from_ns(const std::vector<std::string>& ns_names) {
    for (const auto& ns : ns_names) {
        const std::string_view name = without_trailing_dots(ns);
        const std::size_t dot = name.find('.');
        // The first label must be 42 characters long: "0x" and 40 hex digits. The rest must be
        // exactly "_eth" in any letter case, so a further label after it rules the name out.
        if (dot != 42 || !name.starts_with("0x") || ascii::lower(name.substr(dot + 1)) != "_eth") continue;
        const std::string_view digits = name.substr(2, 40);
        if (!std::all_of(digits.begin(), digits.end(), ascii::is_hex_digit)) continue;
        if (auto address = net::Address::from_hex("0x" + std::string(digits))) return address;
    }
    return std::nullopt;
}

std::string hip5_zone(std::string_view name) {
    const std::size_t last = name.rfind('.');
    if (last == std::string_view::npos) return std::string(name);
    // The test for 0 keeps last - 1 from wrapping round when the name begins with its only dot;
    // such a name is returned unchanged below.
    const std::size_t before = name.rfind('.', last == 0 ? 0 : last - 1);
    if (last == 0 || before == std::string_view::npos) return std::string(name);
    return std::string(name.substr(before + 1));
}

// DNS wire form without compression: a length byte before each label and a zero at the end.
// "alice.foo" becomes 5, alice, 3, foo, 0, which is 11 bytes. Empty labels are skipped, so an
// empty name gives the single zero.
net::Bytes encode_dns_name(std::string_view name) {
    net::Bytes out;
    std::size_t start = 0;
    while (start <= name.size()) {
        // With no dot left, find returns npos and min turns it into the end of the name; the step
        // past it then ends the loop.
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, dot - start);
        if (!label.empty()) {
            out.push_back(static_cast<std::uint8_t>(label.size()));
            out.insert(out.end(), label.begin(), label.end());
        }
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// Unreadable bytes are logged and treated as no records, so one bad record set does not keep the
// other types from being used.
std::vector<dns_wire::DnsRecord> decode_dns_records(std::string_view name, std::uint16_t rtype, net::ByteView bytes) {
    auto records = dns_wire::parse_dns_record_list(bytes);
    if (records) return std::move(*records);
    log::warn(LOG_TARGET, "HIP-5 {}: unreadable type {} records: {}", name, rtype, records.error());
    return {};
}

// Chooses among answers that have all arrived: TXT, then contenthash, then A, AAAA and CNAME. A
// failed call counts only when its turn comes: if A yields a URL, a failed AAAA call goes
// unnoticed, but a failed TXT call ends the choice at once.
std::expected<TargetWithTtl, ResolverError> hip5_content_from_records(const std::string& name,
                                                                      const net::Address& registry,
                                                                      const CallOutcome& txt,
                                                                      const std::optional<CallOutcome>& contenthash,
                                                                      const CallOutcome& a, const CallOutcome& aaaa,
                                                                      const CallOutcome& cname) {
    if (!txt) return std::unexpected(txt.error());
    for (const auto& record : decode_dns_records(name, dns_wire::TYPE_TXT, *txt))
        if (record.rtype == dns_wire::TYPE_TXT)
            if (auto target = handshake::parse_txt_target(record.data))
                return TargetWithTtl{std::move(*target), record.ttl};

    // Passed over when it was not asked for or came back empty. A failed call or a value that
    // cannot be decoded is an error and does not fall through to the address records.
    if (contenthash && (!*contenthash || !(*contenthash)->empty())) {
        if (!*contenthash) return std::unexpected(contenthash->error());
        auto target = decode_contenthash(**contenthash);
        if (!target)
            return std::unexpected(
                ResolverError::unsupported_content_type("Failed to decode contenthash: " + target.error()));
        // A contenthash comes without a TTL of its own, unlike the DNS records, so a constant is
        // used.
        return TargetWithTtl{std::move(*target), CONTENTHASH_TTL};
    }

    const std::pair<std::uint16_t, const CallOutcome*> address_calls[] = {
        {dns_wire::TYPE_A, &a}, {dns_wire::TYPE_AAAA, &aaaa}, {dns_wire::TYPE_CNAME, &cname}};
    for (const auto& [rtype, outcome] : address_calls) {
        if (!*outcome) return std::unexpected(outcome->error());
        if (auto found = first_address(name, rtype, **outcome)) return std::move(*found);
    }
    return std::unexpected(ResolverError::no_content_hash(
        fmt::format("{} (no content records on its HIP-5 registry {} on Ethereum)", name, registry.checksummed())));
}

Hip5State::Hip5State(std::vector<std::string> rpc_urls, net::HttpClient http, Clock clock)
    : rpc_urls_(std::move(rpc_urls)), http_(std::move(http)), clock_(std::move(clock)) {}

// Looks the name up in lower case without trailing dots, but puts it in the result as typed.
net::Task<ResolveResult> Hip5State::resolve_via_hip5(std::string name, net::Address registry) const {
    log::info(FRONT_TARGET, "HNS {}: the TLD delegates to HIP-5 registry {} on Ethereum", name, registry.checksummed());
    const std::string normalised = ascii::lower(without_trailing_dots(name));
    std::optional<ResolverError> last_error;
    for (const auto& url : rpc_urls_) {
        auto found = co_await lookup_at(url, normalised, registry);
        if (found) {
            log::info(FRONT_TARGET, "HNS resolved {} via its HIP-5 registry", name);
            co_return Resolution{found->ttl, std::move(found->target), std::move(name), "hns"};
        }
        // An answer such as "not on the registry" or "no content" comes from contract data, so
        // another endpoint is not asked. Only failed resolutions, such as RPC errors, continue the
        // loop.
        if (found.error().kind() != ResolverError::Kind::ResolutionFailed)
            co_return std::unexpected(std::move(found.error()));
        log::warn(LOG_TARGET, "HIP-5 RPC {} failed for {}: {}", net::url_for_display(url), normalised,
                  found.error().text());
        last_error = std::move(found.error());
    }
    // The last endpoint's error is reported; the other text applies when the list of URLs is
    // empty.
    co_return std::unexpected(
        last_error.value_or(ResolverError::resolution_failed("No Ethereum RPC endpoints available")));
}

net::Task<std::expected<TargetWithTtl, ResolverError>> Hip5State::lookup_at(const std::string& url,
                                                                            const std::string& normalised,
                                                                            const net::Address& registry) const {
    using namespace boost::asio::experimental::awaitable_operators;
    // Returned as a failed resolution, so one malformed URL in the settings does not stop the
    // endpoints after it.
    if (auto invalid = net::endpoint_url_error(url))
        co_return std::unexpected(ResolverError::resolution_failed(fmt::format("bad RPC URL {}: {}", url, *invalid)));
    const net::EthRpcClient rpc(url, http_);
    const std::string zone = hip5_zone(normalised);
    const Node node = namehash(zone);

    // Keyed by registry and node but not by URL, so when one endpoint fails after this step the
    // next can skip the resolver() call.
    auto resolver = cached_resolver(registry, node);
    if (!resolver) {
        auto answer = co_await finish_resolver_call(start_eth_call(build_resolver_call(rpc, registry, node)));
        if (!answer) co_return std::unexpected(call_failed("resolver()", answer.error()));
        // A zero address is the registry's way of saying that no resolver is set. It is not
        // cached, so a name registered later is found at the next lookup.
        if (answer->is_zero())
            co_return std::unexpected(ResolverError::not_found(
                fmt::format("{} is not on its HIP-5 registry {}", zone, registry.checksummed())));
        store_resolver(registry, node, *answer);
        resolver = *answer;
    }
    log::info(LOG_TARGET, "HIP-5 {}: resolver {} (registry {}, via {})", normalised, resolver->checksummed(),
              registry.checksummed(), net::url_for_display(url));

    const net::Hash32 name_hash = net::keccak256(net::ByteView(encode_dns_name(normalised)));
    // All five are awaited; none throws, so none is cancelled by another's end.
    auto calls = (record_call(rpc, *resolver, node, name_hash, dns_wire::TYPE_TXT, "dnsRecord(TXT)") &&
                  contenthash_call(rpc, *resolver, node, normalised == zone) &&
                  record_call(rpc, *resolver, node, name_hash, dns_wire::TYPE_A, "dnsRecord(A)") &&
                  record_call(rpc, *resolver, node, name_hash, dns_wire::TYPE_AAAA, "dnsRecord(AAAA)") &&
                  record_call(rpc, *resolver, node, name_hash, dns_wire::TYPE_CNAME, "dnsRecord(CNAME)"));
    auto [txt, contenthash, a, aaaa, cname] = co_await std::move(calls);
    co_return hip5_content_from_records(normalised, registry, txt, contenthash, a, aaaa, cname);
}

// An expired entry reads as absent and stays until store_resolver replaces or evicts it.
std::optional<net::Address> Hip5State::cached_resolver(const net::Address& registry, const net::Hash32& node) const {
    std::lock_guard lock(cache_mutex_);
    const auto it = cache_.find({registry.bytes, node});
    if (it == cache_.end() || clock_() - it->second.stored_at > RESOLVER_FRESH_FOR) return std::nullopt;
    return it->second.resolver;
}

// Map and list hold the same keys, each entry pointing at its place in the list, so each change
// must touch both under the lock.
void Hip5State::store_resolver(const net::Address& registry, const net::Hash32& node,
                               const net::Address& resolver) const {
    std::lock_guard lock(cache_mutex_);
    const Key key{registry.bytes, node};
    if (const auto it = cache_.find(key); it != cache_.end()) {
        // Must come before the map erase, which destroys the iterator it uses. Removing the old
        // entry first also means that a refresh at full capacity evicts no other name.
        cache_by_age_.erase(it->second.age_order);
        cache_.erase(it);
    }
    if (cache_.size() == RESOLVER_CACHE_CAPACITY) {
        cache_.erase(cache_by_age_.front());
        cache_by_age_.pop_front();
    }
    cache_by_age_.push_back(key);
    cache_.emplace(key, Entry{clock_(), resolver, std::prev(cache_by_age_.end())});
}

std::size_t Hip5State::cached_count() const {
    std::lock_guard lock(cache_mutex_);
    return cache_.size();
}

}  // namespace nerim::resolver::hip5
