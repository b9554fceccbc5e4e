// The naming system "dns": a name under an ICANN top-level domain that has an address, found by a
// DNS-over-HTTPS lookup (RFC 8484, GET), resolves to the web address "https://<name>".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>

#include "net/http_client.hpp"
#include "resolver/dns/dns_wire.hpp"
#include "resolver/resolver.hpp"

namespace nerim::resolver::dns {

inline constexpr std::string_view DEFAULT_DOH_ENDPOINT = "https://cloudflare-dns.com/dns-query";

// A whole DNS message is at most this long.
inline constexpr std::size_t MAX_DOH_BODY_BYTES = 65'535;

// Bounded, so a silent endpoint cannot hold a navigation forever.
net::HttpClientOptions doh_client_options();

// The name as it goes into the DNS question: one trailing "." dropped, labels converted to
// A-labels (IDNA); refused unless it is a host name (no empty label, labels up to 63 bytes,
// 253 in all, nothing that could make a URL name another host: "@", "?", "#", ":", "/", "\",
// white space, control characters). An empty name (a scheme prefix with nothing after it) is
// refused as missing.
std::expected<std::string, ResolverError> question_name(std::string_view name);

class DnsResolver final : public NameResolver {
public:
    explicit DnsResolver(net::HttpClient client = net::HttpClient(doh_client_options()),
                         std::string endpoint = std::string(DEFAULT_DOH_ENDPOINT));

    std::string_view name() const override { return "dns"; }
    bool can_resolve(std::string_view tld) const override;
    // Every ICANN TLD: no other system holds names under them.
    bool owns(std::string_view tld) const override { return can_resolve(tld); }
    net::Task<ResolveResult> resolve(std::string name) const override;

    std::size_t icann_tld_count() const { return icann_tlds_.size(); }

private:
    net::Task<ResolveResult> dns_resolve(std::string name) const;
    net::Task<std::expected<dns_wire::DnsMessage, ResolverError>> doh_lookup(std::string question,
                                                                             std::uint16_t qtype) const;

    mutable net::HttpClient client_;  // shared by concurrent lookups, as the client allows
    std::string endpoint_;
    std::unordered_set<std::string> icann_tlds_;
};

}  // namespace nerim::resolver::dns
