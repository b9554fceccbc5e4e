/*
 * Answers a DNS question by starting from a TLD's on-chain records, read from an explorer's web
 * page, and following nameserver referrals from there. chain_resolve runs the walk as a task with
 * a time limit and an exchange budget; walk_from gets the TLD's resource through explorer_lookup,
 * then queries nameservers until a reply settles the question. Nameservers without glue are
 * located by public DNS-over-HTTPS, their own TLD's glue or a nested walk on the same budget.
 * Concurrent lookups share ChainShared, with its bounded cache and per-name locks; its mutexes are
 * not held across a co_await.
 */
#include "resolver/handshake/chain/hns_chain.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "net/charset.hpp"
#include "resolver/handshake/chain/hns_deadline.hpp"

namespace nerim::resolver::hns_chain {

namespace asio = boost::asio;
namespace ip = asio::ip;

// Asio has no asynchronous mutex: a channel with room for one message is one. Sending takes the
// lock (waiting while the message is there), receiving gives it back to the next waiter in turn.
class ChainShared::NameLock {
public:
    explicit NameLock(asio::any_io_executor executor) : slot_(std::move(executor), 1) {}

    // A cancelled wait throws without having taken the lock, so callers must arrange the unlock
    // only after this returns, as explorer_lookup does with Held.
    net::Task<void> acquire() { co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable); }
    // For the holder only. If a lookup is waiting, removing the message lets the waiter's own
    // message in, so the lock passes on directly.
    void unlock() {
        slot_.try_receive([](boost::system::error_code) {});
    }

private:
    friend class ChainShared;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
    std::size_t users_ = 0;  // lookups holding or waiting; guarded by the map's mutex
};

namespace {

using MessageResult = std::expected<dns_wire::DnsMessage, ResolverError>;

ResolverError chain_failure(std::string text) { return ResolverError::resolution_failed(std::move(text)); }

// Spelled out as ranges because isalnum depends on the C locale and could let other bytes through
// unescaped.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string tld_of_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// The error_code overload matters: the throwing one raises system_error, which guarded_walk would
// catch, and one malformed address would end the whole walk as if its budget were spent.
std::optional<ip::address> parse_address(std::string_view text) {
    boost::system::error_code ec;
    const auto address = ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return address;
}

// Passes over other record types, such as a CNAME ahead of the address, and over A records whose
// data does not parse.
std::optional<ip::address> first_a_answer(const dns_wire::DnsMessage& message) {
    for (const auto& record : message.answers)
        if (record.rtype == dns_wire::TYPE_A)
            if (auto address = parse_address(record.data)) return address;
    return std::nullopt;
}

// Names with a label such as the HIP-5 "_eth" are no hosts to locate.
bool has_underscore_label(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        // The length test comes first so that an empty label, or the end of the name, is never
        // indexed. In "ns._tcp.x" the second label starts at 3, ends at 7 and begins with the
        // underscore.
        if (dot > start && name[start] == '_') return true;
        start = dot + 1;
    }
    return false;
}

// Keeps a name's lock registered while this lookup holds it or waits for it.
struct LockUse {
    std::shared_ptr<ChainShared> chain;
    std::string name;
    std::shared_ptr<ChainShared::NameLock> lock;
    ~LockUse() { chain->release(name, lock); }
};

struct Held {
    ChainShared::NameLock& lock;
    ~Held() { lock.unlock(); }
};

// Called with the name's lock held. Only a resource that was scraped and decoded is stored; a
// failure is not remembered, so a lookup queued behind a failed one sends a request of its own.
net::Task<ResourceResult> fetch_resource(ChainShared& chain, const std::string& name) {
    net::HttpRequest request;
    request.url = explorer_page_url(chain.settings().explorer_url, name);
    request.max_body_bytes = MAX_EXPLORER_BODY_BYTES;
    auto response = co_await chain.client().send(std::move(request));
    if (!response)
        co_return std::unexpected(chain_failure("HNS chain: explorer request failed: " + response.error().message));
    if (auto status = response->error_for_status())
        co_return std::unexpected(chain_failure("HNS chain: explorer error: " + status->message));
    auto body = co_await response->body();
    if (!body) co_return std::unexpected(chain_failure("HNS chain: explorer body: " + body.error().message));

    const std::string page = net::charset::decode(net::as_bytes(*body), response->header("content-type").value_or(""));
    auto raw = scrape_raw_resource(page);
    if (!raw)
        co_return std::unexpected(chain_failure(fmt::format("HNS chain: no on-chain records found for {}", name)));
    auto resource = decode_hns_resource(*raw);
    if (!resource)
        co_return std::unexpected(
            chain_failure(fmt::format("HNS chain: bad resource for {}: {}", name, resource.error())));
    auto shared = std::make_shared<const HnsResource>(std::move(*resource));
    chain.store(name, shared);
    co_return shared;
}

// One walk and every walk nested in it.
struct Walk {
    std::shared_ptr<ChainShared> chain;
    ExchangeBudget budget;
};

net::Task<MessageResult> walk_from(Walk& walk, std::string name, std::uint16_t qtype, std::uint8_t depth);

// Takes the chain and not the Walk: this request does not draw on the exchange budget, though it
// runs within the walk's time limit. Every failure becomes none, so that the next source is tried.
net::Task<std::optional<ip::address>> address_from_public_doh(ChainShared& chain, const std::string& name) {
    net::HttpRequest request;
    request.url = fmt::format("{}?dns={}", chain.settings().public_doh_endpoint,
                              dns_wire::base64url_encode(dns_wire::build_dns_query(name, dns_wire::TYPE_A)));
    request.headers = {{"Accept", "application/dns-message"}};
    request.max_body_bytes = MAX_DOH_BODY_BYTES;
    auto response = co_await chain.client().send(std::move(request));
    if (!response || !response->is_success()) co_return std::nullopt;
    auto body = co_await response->body();
    if (!body) co_return std::nullopt;
    auto message = dns_wire::parse_dns_response(net::as_bytes(*body));
    if (!message) co_return std::nullopt;
    co_return first_a_answer(*message);
}

// Looks under the nameserver's own TLD, which may differ from the one being walked: for "ns1.shop"
// it reads the resource of "shop". IPv6 glue is passed over.
net::Task<std::optional<ip::address>> address_from_tld_glue(std::shared_ptr<ChainShared> chain,
                                                            const std::string& name) {
    auto resource = co_await explorer_lookup(std::move(chain), tld_of_name(name));
    if (!resource) co_return std::nullopt;
    for (const auto& glue : (*resource)->glue)
        if (glue.name == name && !glue.is_v6) co_return glue.address;
    co_return std::nullopt;
}

net::Task<std::optional<ip::address>> address_from_nested_walk(Walk& walk, const std::string& name,
                                                               std::uint8_t depth) {
    // The added level is what ends the recursion: beyond MAX_LOCATING_DEPTH,
    // resolve_nameserver_addresses returns glue or nothing and starts no further walk.
    auto reply = co_await walk_from(walk, name, dns_wire::TYPE_A, static_cast<std::uint8_t>(depth + 1));
    if (!reply) co_return std::nullopt;
    co_return first_a_answer(*reply);
}

// Glue first; without it, up to three names are located one by one, each by the first source
// that knows it. Never fails: an unlocatable name adds nothing.
net::Task<std::vector<ip::address>> resolve_nameserver_addresses(Walk& walk, std::vector<std::string> names,
                                                                 std::vector<NamedAddress> glue, std::uint8_t depth) {
    // A single glue address is enough to stop here, even if the other names have none.
    auto addresses = glue_addresses_for(glue, names);
    if (!addresses.empty() || depth > MAX_LOCATING_DEPTH) co_return addresses;

    std::size_t handled = 0;
    for (const auto& name : names) {
        if (handled == MAX_LOCATED_NAMES || walk.budget.exhausted) break;
        if (has_underscore_label(name)) continue;
        // Counted after the underscore check, so skipped names do not use up the places of names
        // that can be located. A name that is tried counts even when no source knows it.
        ++handled;
        auto address = co_await address_from_public_doh(*walk.chain, name);
        if (!address) address = co_await address_from_tld_glue(walk.chain, name);
        if (!address) address = co_await address_from_nested_walk(walk, name, depth);
        if (address) addresses.push_back(*address);
    }
    co_return addresses;
}

std::vector<NamedAddress> resource_glue(const HnsResource& resource) {
    std::vector<NamedAddress> glue;
    for (const auto& record : resource.glue) glue.push_back({record.name, record.address});
    return glue;
}

net::Task<MessageResult> walk_from(Walk& walk, std::string name, std::uint16_t qtype, std::uint8_t depth) {
    const std::string tld = tld_of_name(name);
    auto resource = co_await explorer_lookup(walk.chain, tld);
    if (!resource) co_return std::unexpected(std::move(resource.error()));
    // `resource` shares ownership, so this reference stays valid across the awaits below even if
    // the cache replaces or evicts the entry meanwhile.
    const HnsResource& tld_resource = **resource;
    // With neither nameservers nor synth addresses there is nobody to ask, and the on-chain
    // records themselves are the answer.
    if (tld_resource.ns.empty() && tld_resource.synth.empty())
        co_return answer_from_resource(tld_resource, tld, name, qtype);

    std::vector<ip::address> servers = tld_resource.synth;
    auto located = co_await resolve_nameserver_addresses(walk, tld_resource.ns, resource_glue(tld_resource), depth);
    servers.insert(servers.end(), located.begin(), located.end());

    const ChainSettings& settings = walk.chain->settings();
    // Each pass puts the question to one set of servers and either returns or swaps in the set it
    // was referred to. The bound stops servers that keep referring to each other.
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        if (servers.empty())
            co_return std::unexpected(
                chain_failure(fmt::format("HNS chain: no reachable nameserver address for {}", name)));
        auto reply = co_await query_nameservers(servers, name, qtype, settings.exchange, &walk.budget);
        if (!reply) co_return reply;
        // A non-zero rcode is the server's answer, for example that the name does not exist, and
        // is returned as a reply and not as an error. Only an empty success is searched for a
        // referral.
        if (!reply->answers.empty() || reply->rcode != 0) co_return reply;
        auto referred = referral_ns_names(reply->authority);
        if (referred.empty()) co_return reply;  // no data
        servers =
            co_await resolve_nameserver_addresses(walk, std::move(referred), referral_glue(reply->additional), depth);
    }
    co_return std::unexpected(chain_failure(fmt::format("HNS chain: too many referrals for {}", name)));
}

// Any exception (the walk cancelled when its time was up) ends it as none.
net::Task<std::optional<MessageResult>> guarded_walk(Walk& walk, std::string name, std::uint16_t qtype) {
    try {
        co_return co_await walk_from(walk, std::move(name), qtype, 0);
    } catch (const boost::system::system_error&) {
        // Asio throws system_error from a cancelled await. None carries no reason with it;
        // chain_resolve reports it as an exhausted budget.
        co_return std::nullopt;
    }
}

}  // namespace

ChainShared::ChainShared(net::HttpClient client, ChainSettings settings, Clock clock)
    : client_(std::move(client)), settings_(std::move(settings)), clock_(std::move(clock)) {}

// A stale entry is treated as absent but stays until store() replaces or evicts it, so
// cached_count() still includes it. The returned pointer keeps the resource alive after that.
std::shared_ptr<const HnsResource> ChainShared::cached(const std::string& name) const {
    std::lock_guard lock(cache_mutex_);
    const auto it = cache_.find(name);
    if (it == cache_.end() || now() - it->second.stored_at > EXPLORER_CACHE_FRESH_FOR) return nullptr;
    return it->second.resource;
}

void ChainShared::store(const std::string& name, std::shared_ptr<const HnsResource> resource) {
    std::lock_guard lock(cache_mutex_);
    // Removing the old entry first means that refreshing a name in a full cache frees its own
    // place and evicts no other. It also moves the name to the young end, so eviction goes by time
    // of storing, not of use. The list node is erased first because its iterator lives in the map
    // entry.
    if (const auto it = cache_.find(name); it != cache_.end()) {
        cache_by_age_.erase(it->second.age_order);
        cache_.erase(it);
    }
    if (cache_.size() == EXPLORER_CACHE_CAPACITY) {
        cache_.erase(cache_by_age_.front());
        cache_by_age_.pop_front();
    }
    cache_by_age_.push_back(name);
    cache_.emplace(name, CacheEntry{now(), std::move(resource), std::prev(cache_by_age_.end())});
}

std::size_t ChainShared::cached_count() const {
    std::lock_guard lock(cache_mutex_);
    return cache_.size();
}

// Finding and counting happen under one mutex. Otherwise release() could erase the entry in
// between, a later lookup would create a second lock for the same name, and both could fetch at
// once.
std::shared_ptr<ChainShared::NameLock> ChainShared::name_lock(const std::string& name, asio::any_io_executor executor) {
    std::lock_guard lock(locks_mutex_);
    auto& entry = locks_[name];
    if (!entry) entry = std::make_shared<NameLock>(std::move(executor));
    ++entry->users_;
    return entry;
}

// Erasing at zero limits the map to names being looked up at the moment. The caller's pointer
// keeps the lock object itself alive until it lets go.
void ChainShared::release(const std::string& name, const std::shared_ptr<NameLock>& lock) {
    std::lock_guard guard(locks_mutex_);
    if (--lock->users_ == 0) locks_.erase(name);
}

std::size_t ChainShared::lock_count() const {
    std::lock_guard lock(locks_mutex_);
    return locks_.size();
}

std::string explorer_page_url(std::string_view prefix, std::string_view name) {
    std::string url(prefix);
    // "." and ".." alone would be dot-segments, which a URL parser removes.
    const bool dots_only = !name.empty() && name.find_first_not_of('.') == std::string_view::npos;
    // Read as unsigned so that bytes from 0x80 up format as two hex digits: "é" in UTF-8 becomes
    // "%C3%A9", where a signed char would give a negative number.
    for (const unsigned char c : name) {
        if (is_unreserved(c) && !(dots_only && c == '.')) {
            url.push_back(static_cast<char>(c));
        } else {
            url += fmt::format("%{:02X}", c);
        }
    }
    return url;
}

net::Task<ResourceResult> explorer_lookup(std::shared_ptr<ChainShared> chain, std::string name) {
    // Checked once without the lock, so a cached name never waits behind a fetch.
    if (auto resource = chain->cached(name)) co_return resource;

    const auto executor = co_await asio::this_coro::executor;
    LockUse use{chain, name, chain->name_lock(name, executor)};
    co_await use.lock->acquire();
    // Declared after `use` and so destroyed before it: the lock is given back while `use` still
    // keeps it alive. Both end with this call, so a nested walk that needs the same TLD does not
    // wait on its own caller.
    Held held{*use.lock};
    if (auto resource = chain->cached(name)) co_return resource;  // a concurrent lookup just stored it
    co_return co_await fetch_resource(*chain, name);
}

net::Task<MessageResult> chain_resolve(std::shared_ptr<ChainShared> chain, std::string name, std::uint16_t qtype) {
    // A copy, since `chain` is moved into the walk below while the limits are still needed.
    const WalkLimits limits = chain->settings().walk;
    // A task of its own, so that the budget's deadline cancels the walk and nothing else.
    const auto executor = co_await asio::this_coro::executor;
    Deadline deadline(executor, co_await asio::this_coro::cancellation_state, limits.time);
    Walk walk{std::move(chain), {limits.exchanges, false}};
    // The task refers to `walk` in this frame, so it must be awaited here and not detached.
    auto outcome = co_await asio::co_spawn(executor, guarded_walk(walk, name, qtype),
                                           asio::bind_cancellation_slot(deadline.slot(), asio::use_awaitable));
    // Placed ahead of the checks so that failed walks are counted too. With a limit of 20 and 14
    // left, 6 are reported.
    walk.chain->count_exchanges(limits.exchanges - walk.budget.left);
    // Spent limits override whatever the walk returned: a walk short of budget may end with "no
    // reachable nameserver address", which would hide the real cause.
    if (!outcome || deadline.expired() || walk.budget.exhausted)
        co_return std::unexpected(chain_failure(budget_exhausted_text(name)));
    co_return std::move(*outcome);
}

// An empty result is how walk_from tells a reply with no data from a referral.
std::vector<std::string> referral_ns_names(const std::vector<dns_wire::DnsRecord>& authority) {
    std::vector<std::string> names;
    for (const auto& record : authority)
        if (record.rtype == dns_wire::TYPE_NS) names.push_back(ascii::lower(record.data));
    return names;
}

std::vector<NamedAddress> referral_glue(const std::vector<dns_wire::DnsRecord>& additional) {
    std::vector<NamedAddress> glue;
    for (const auto& record : additional)
        if (record.rtype == dns_wire::TYPE_A || record.rtype == dns_wire::TYPE_AAAA)
            if (auto address = parse_address(record.data)) glue.push_back({record.name, *address});
    return glue;
}

// Addresses come in glue order, IPv4 and IPv6 alike. Glue for a name that is not among the
// nameservers is dropped, so an unrelated additional record is never queried.
std::vector<ip::address> glue_addresses_for(const std::vector<NamedAddress>& glue,
                                            const std::vector<std::string>& names) {
    std::vector<ip::address> addresses;
    for (const auto& entry : glue)
        if (std::find(names.begin(), names.end(), entry.name) != names.end()) addresses.push_back(entry.address);
    return addresses;
}

dns_wire::DnsMessage answer_from_resource(const HnsResource& resource, std::string_view tld, std::string_view name,
                                          std::uint16_t qtype) {
    constexpr std::uint32_t txt_ttl = 3600;
    dns_wire::DnsMessage message;
    if (name != tld) {
        message.rcode = 3;
        return message;
    }
    if (qtype == dns_wire::TYPE_TXT)
        for (const auto& text : resource.txt)
            message.answers.push_back({std::string(tld), text, txt_ttl, dns_wire::TYPE_TXT});
    return message;
}

}  // namespace nerim::resolver::hns_chain
