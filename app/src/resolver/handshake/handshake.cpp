/*
 * Turns a Handshake name into a content target, using either a HIP-5 registry or DNS records
 * according to what is known of its TLD. resolve_hns consults TldCache and picks a route: registry
 * beside DNS, DNS alone, or, on a miss, DNS beside a probe that learns the delegation. The DNS
 * side reads TXT first and address types after it, and each query goes through hns_doh_query,
 * which tries the DoH endpoints before the chain walk. The cache is held by shared_ptr because
 * probes may outlive the request that started them. Mutexes guard the cache and the memory of
 * failed DoH.
 */
#include "resolver/handshake/handshake.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "net/url.hpp"
#include "resolver/dns/dns.hpp"
#include "resolver/handshake/hns_content.hpp"
#include "resolver/tld_tables.hpp"

namespace nerim::resolver::handshake {
namespace {

namespace asio = boost::asio;
constexpr std::string_view LOG_TARGET = "nerim::resolver::handshake";

using ProbeDone = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<TldDelegation>)>;

// Statuses that a second try may clear: 403 and 429, a 408 timeout and server errors. Any other
// failure status, such as 404, makes hns_doh_query leave the endpoint after one attempt.
bool retryable_status(int status) {
    return status == 403 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// A probe of its own on the runtime; whoever wants its answer keeps the channel.
std::shared_ptr<ProbeDone> start_probe(const asio::any_io_executor& executor, std::string tld,
                                       std::shared_ptr<hns_chain::ChainShared> chain, std::shared_ptr<TldCache> cache) {
    // Room for one message lets try_send succeed with no receiver waiting, so the probe may finish
    // before miss_route asks for its answer, or without being asked at all.
    auto done = std::make_shared<ProbeDone>(executor, 1);
    asio::co_spawn(executor, probe_tld_delegation(std::move(tld), std::move(chain), std::move(cache)),
                   [done](std::exception_ptr failed, std::optional<TldDelegation> delegation) {
                       // The captured `done` keeps the channel alive after the caller has dropped
                       // its copy. An exception in the probe arrives as "no delegation", and the
                       // error code stays clear so that async_receive does not throw.
                       done->try_send(boost::system::error_code{}, failed ? std::nullopt : std::move(delegation));
                   });
    return done;
}

Resolution resolution(ContentTarget target, std::uint64_t ttl, std::string name) {
    return Resolution{ttl, std::move(target), std::move(name), "hns"};
}

}  // namespace

std::vector<std::string> default_doh_endpoints() { return {std::string(DEFAULT_DOH_ENDPOINT)}; }

// The total limit holds per request, so with DOH_ATTEMPTS and DOH_RETRY_PAUSE an endpoint that
// times out twice costs about 8.3 s (4 + 0.3 + 4) before the next one is tried.
net::HttpClientOptions client_options() {
    net::HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(3);
    options.total_timeout = std::chrono::seconds(4);
    return options;
}

// --- TldCache -----------------------------------------------------------------------------

TldCache::TldCache(Clock clock) : clock_(std::move(clock)) {}

// Reading and clearing the flag happen under one lock, so when several requests look up a seeded
// TLD at once, one of them is told to verify it.
std::optional<TldDelegation> TldCache::lookup(const std::string& tld, bool& verify) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(tld);
    // An entry exactly TLD_FRESH_FOR old still counts as fresh. A stale one is left in the map for
    // store to replace, and a miss does not touch `verify`, so the caller must initialise it.
    if (it == entries_.end() || clock_() - it->second.stored_at > TLD_FRESH_FOR) return std::nullopt;
    verify = it->second.verify;
    it->second.verify = false;
    return it->second.delegation;
}

// Records a probe's answer. by_age_ holds one key for each entry that is not seeded, and each such
// entry holds the iterator to its key, so both containers must change together.
void TldCache::store(const std::string& tld, TldDelegation delegation) {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(tld); it != entries_.end()) {
        if (it->second.seeded) {
            // A seeded entry stays seeded with its flag cleared, and gets no place in by_age_,
            // which is what keeps it from eviction.
            it->second = Entry{clock_(), std::move(delegation), false, true, {}};
            return;
        }
        // The list node goes first, because its iterator is stored in the map entry erased next.
        // Storing again moves the TLD to the young end.
        by_age_.erase(it->second.age_order);
        entries_.erase(it);
    }
    // by_age_ is measured rather than entries_, so seeded entries take no room: with one seeded,
    // size() can reach 4097. Refreshing a TLD in a full cache evicts nothing, as its old key has
    // just left the list (4096 to 4095).
    if (by_age_.size() == TLD_CACHE_CAPACITY) {
        entries_.erase(by_age_.front());
        by_age_.pop_front();
    }
    by_age_.push_back(tld);
    entries_.emplace(tld, Entry{clock_(), std::move(delegation), false, false, std::prev(by_age_.end())});
}

// Sets both flags: the entry is usable at once, and its first fresh lookup asks for a check
// against the chain. It adds nothing to by_age_, which fits its use in the resolver's constructor,
// where the cache is still empty.
void TldCache::seed(const std::string& tld, TldDelegation delegation) {
    std::lock_guard lock(mutex_);
    entries_[tld] = Entry{clock_(), std::move(delegation), true, true, {}};
}

std::size_t TldCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// --- the resolver -------------------------------------------------------------------------

std::shared_ptr<HnsResolver> HnsResolver::create(HnsSettings settings, net::HttpClient client, Clock clock) {
    return std::make_shared<HnsResolver>(std::move(settings), std::move(client), std::move(clock));
}

// `client` and `clock` are copied rather than moved because later initialisers use them again. The
// chain state and the resolver start from the same client, while HIP-5 gets one built from its own
// options.
HnsResolver::HnsResolver(HnsSettings settings, net::HttpClient client, Clock clock)
    : doh_endpoints_(std::move(settings.doh_endpoints)),
      client_(client),
      clock_(clock),
      chain_(std::make_shared<hns_chain::ChainShared>(client, std::move(settings.chain), clock)),
      tld_cache_(std::make_shared<TldCache>(clock)),
      hip5_(std::move(settings.rpc_urls), net::HttpClient(std::move(settings.rpc_client)), clock) {
    if (auto registry = net::Address::from_hex(HNS_REGISTRY)) tld_cache_->seed("hns", {*registry});
}

bool HnsResolver::can_resolve(std::string_view tld) const { return !tld_tables::is_common_tld(tld); }

net::Task<ResolveResult> HnsResolver::resolve(std::string name) const { return resolve_hns(std::move(name)); }

// `question` is the checked form used for queries, while `name` stays as typed for logs and
// results. A name that fails the check ends here, before any network traffic.
net::Task<ResolveResult> HnsResolver::resolve_hns(std::string name) const {
    log::info(LOG_TARGET, "HNS resolving: {}", name);
    auto question = dns::question_name(name);
    if (!question) co_return std::unexpected(std::move(question.error()));
    const std::size_t dot = question->rfind('.');
    // A bare TLD has no second label to look up on a registry, so it goes to DNS without
    // consulting the cache.
    if (dot == std::string::npos) co_return co_await nameservers_route(std::move(*question), std::move(name));

    std::string tld = ascii::lower(question->substr(dot + 1));
    bool verify = false;
    const auto delegation = tld_cache_->lookup(tld, verify);
    // The check runs detached and its result serves later requests; this one goes on with the
    // cached delegation. The probe takes its arguments by value, so it owns all it needs even if
    // the resolver is gone before it ends.
    if (verify)
        asio::co_spawn(co_await asio::this_coro::executor, probe_tld_delegation(tld, chain_, tld_cache_),
                       asio::detached);
    if (!delegation) co_return co_await miss_route(std::move(*question), std::move(name), std::move(tld));
    if (delegation->hip5_registry)
        co_return co_await hip5_route(std::move(*question), std::move(name), *delegation->hip5_registry);
    co_return co_await nameservers_route(std::move(*question), std::move(name));
}

// Asks the registry and the TXT record at the same time. The registry wins when it has content;
// otherwise the TXT outcome is already at hand and DNS continues from there without a second TXT
// query.
net::Task<ResolveResult> HnsResolver::hip5_route(std::string question, std::string name, net::Address registry) const {
    using namespace asio::experimental::awaitable_operators;
    // Both are awaited and neither throws, so neither is cancelled when the other ends.
    auto both = (hip5_.resolve_via_hip5(name, registry) && lookup_txt_target(question, name));
    auto [hip5, txt] = co_await std::move(both);
    if (hip5) co_return std::move(hip5);

    log::info(LOG_TARGET, "HNS {}: nothing on its HIP-5 registry ({}); using the TLD's nameservers", name,
              hip5.error().display());
    auto dns = co_await hns_content_from_dns(std::move(question), name, std::move(txt));
    if (dns) co_return dns;
    // Both sides have failed and one error must be chosen. If the registry merely lacks the name,
    // the DNS error is returned; any other registry error, such as a failed RPC call, takes
    // precedence.
    if (hip5.error().kind() == ResolverError::Kind::NotFound) co_return dns;
    co_return hip5;
}

net::Task<ResolveResult> HnsResolver::nameservers_route(std::string question, std::string name) const {
    auto txt = co_await lookup_txt_target(question, name);
    co_return co_await hns_content_from_dns(std::move(question), std::move(name), std::move(txt));
}

// Nothing fresh is known of the TLD, so DNS is tried while the probe runs. If the TXT lookup
// succeeds, even without a target, this request stays with DNS and does not wait; the probe still
// fills the cache for the next one.
net::Task<ResolveResult> HnsResolver::miss_route(std::string question, std::string name, std::string tld) const {
    auto probe = start_probe(co_await asio::this_coro::executor, std::move(tld), chain_, tld_cache_);
    auto txt = co_await lookup_txt_target(question, name);
    if (!txt) {
        // Only now is the probe's answer worth waiting for.
        auto delegation = co_await probe->async_receive(asio::use_awaitable);
        // No delegation, or one without a registry, falls through to the call below, which returns
        // the TXT error unchanged.
        if (delegation && delegation->hip5_registry)
            co_return co_await hip5_.resolve_via_hip5(name, *delegation->hip5_registry);
    }
    co_return co_await hns_content_from_dns(std::move(question), std::move(name), std::move(txt));
}

// --- Handshake DNS over HTTPS ---------------------------------------------------------------

bool HnsResolver::doh_recently_failed() const {
    // The limit itself is excluded: after a failure at second 100, queries skip DoH up to second
    // 160 and try it again from then on.
    std::lock_guard lock(doh_mutex_);
    return doh_failed_until_ && clock_() < *doh_failed_until_;
}

void HnsResolver::remember_doh_failure() const {
    std::lock_guard lock(doh_mutex_);
    doh_failed_until_ = clock_() + DOH_FAILURE_MEMORY;
}

// One request to one endpoint. The flag in DohFailure tells hns_doh_query whether a repeat is
// worthwhile: yes for transport errors, unreadable bodies and SERVFAIL, by status for HTTP errors,
// and no for a body that does not parse.
net::Task<std::expected<dns_wire::DnsMessage, HnsResolver::DohFailure>> HnsResolver::doh_attempt(
    const std::string& endpoint, const std::string& url) const {
    const std::string shown = net::url_for_display(endpoint);
    net::HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/dns-message"}};
    request.max_body_bytes = MAX_DOH_BODY_BYTES;
    auto response = co_await client_.send(std::move(request));
    if (!response)
        co_return std::unexpected(
            DohFailure{fmt::format("DoH request failed for {}: {}", shown, response.error().message), true});
    if (!response->is_success())
        co_return std::unexpected(DohFailure{fmt::format("DoH HTTP {} from {}", response->status_text(), shown),
                                             retryable_status(response->status())});
    auto body = co_await response->body();
    if (!body)
        co_return std::unexpected(
            DohFailure{fmt::format("DoH body read error from {}: {}", shown, body.error().message), true});
    auto message = dns_wire::parse_dns_response(net::as_bytes(*body));
    if (!message)
        co_return std::unexpected(
            DohFailure{fmt::format("DNS parse error from {}: {}", shown, message.error()), false});
    // SERVFAIL (rcode 2) counts as a failure of the endpoint, so it leads to a retry and then the
    // fallback. Other codes, NXDOMAIN among them, are returned as answers for the caller to judge.
    if (message->rcode == 2) co_return std::unexpected(DohFailure{fmt::format("DoH SERVFAIL from {}", shown), true});
    co_return std::move(*message);
}

// Returns the first message an endpoint gives, in configured order. With two endpoints that keep
// failing in a retryable way, four requests go out before the chain is walked.
net::Task<MessageResult> HnsResolver::hns_doh_query(std::string question, std::string name, std::uint16_t qtype) const {
    if (doh_recently_failed())
        co_return co_await chain_fallback(question, name, qtype, "DoH skipped after a recent failure");

    const std::string encoded = dns_wire::base64url_encode(dns_wire::build_dns_query(question, qtype));
    std::string last_error = "no DoH endpoints configured";
    for (const auto& endpoint : doh_endpoints_) {
        const std::string url = fmt::format("{}?dns={}", endpoint, encoded);
        for (int attempt = 1; attempt <= DOH_ATTEMPTS; ++attempt) {
            auto message = co_await doh_attempt(endpoint, url);
            if (message) co_return std::move(*message);
            log::warn(LOG_TARGET, "{} (attempt {}/{})", message.error().text, attempt, DOH_ATTEMPTS);
            last_error = std::move(message.error().text);
            // Leaves this endpoint, not the search. The test on the last attempt also avoids a
            // pause that no retry would follow.
            if (!message.error().retryable || attempt == DOH_ATTEMPTS) break;
            asio::steady_timer pause(co_await asio::this_coro::executor, DOH_RETRY_PAUSE);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    // Reached when no endpoint gave a usable message, an empty list included. Later queries of the
    // same resolution, such as A after TXT, then skip DoH too instead of running through the same
    // timeouts.
    remember_doh_failure();
    co_return co_await chain_fallback(question, name, qtype, "All HNS DoH endpoints failed: " + last_error);
}

net::Task<MessageResult> HnsResolver::chain_fallback(const std::string& question, const std::string& name,
                                                     std::uint16_t qtype, std::string doh_text) const {
    // A reply with an error rcode is still a reply here; the callers interpret it just as they do
    // one from DoH.
    auto reply = co_await hns_chain::chain_resolve(chain_, ascii::lower(question), qtype);
    if (reply) {
        log::info(LOG_TARGET, "HNS {} (type {}): answered via chain fallback (rcode {}, {} answers)", name, qtype,
                  rcode_name(reply->rcode), reply->answers.size());
        co_return reply;
    }
    log::warn(LOG_TARGET, "HNS {} (type {}): chain fallback failed: {}", name, qtype, reply.error().display());
    // The walk fails only as a failed resolution: its text goes in without a second prefix.
    co_return std::unexpected(
        ResolverError::resolution_failed(fmt::format("{}; chain fallback: {}", doh_text, reply.error().text())));
}

// Keeps three outcomes apart: a target ends the resolution, an empty optional lets the address
// records be tried, and an error stops the DNS route or, in miss_route, makes it wait for the
// probe.
net::Task<TxtOutcome> HnsResolver::lookup_txt_target(std::string question, std::string name) const {
    auto reply = co_await hns_doh_query(question, name, dns_wire::TYPE_TXT);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->rcode == 3) {
        log::warn(LOG_TARGET, "HNS {}: NXDOMAIN — no records or no delegation at the resolver", name);
        co_return std::unexpected(ResolverError::not_found(fmt::format("{} (HNS NXDOMAIN)", name)));
    }
    if (reply->rcode != 0) {
        log::warn(LOG_TARGET, "HNS {}: resolver returned {} (rcode {})", name, rcode_name(reply->rcode), reply->rcode);
        co_return std::unexpected(ResolverError::resolution_failed(
            fmt::format("HNS resolver returned {} for {}", rcode_name(reply->rcode), name)));
    }
    // The first text that parses as a target wins; records of other types and unrelated texts are
    // passed over.
    for (const auto& record : reply->answers)
        if (record.rtype == dns_wire::TYPE_TXT)
            if (auto target = parse_txt_target(record.data)) co_return TxtTarget{std::move(*target), record.ttl};
    co_return std::nullopt;
}

// Finishes a DNS resolution from a TXT outcome the caller already has, which lets each route run
// that lookup beside other work.
net::Task<ResolveResult> HnsResolver::hns_content_from_dns(std::string question, std::string name,
                                                           TxtOutcome txt) const {
    if (!txt) co_return std::unexpected(std::move(txt.error()));
    if (*txt) {
        log::info(LOG_TARGET, "HNS resolved {} via TXT record", name);
        co_return resolution(std::move((*txt)->target), (*txt)->ttl, std::move(name));
    }
    // Asked one after another, so a usable A record spares the other two queries.
    for (const std::uint16_t rtype : {dns_wire::TYPE_A, dns_wire::TYPE_AAAA, dns_wire::TYPE_CNAME}) {
        auto reply = co_await hns_doh_query(question, name, rtype);
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        // An error rcode rules out this type alone, whereas a query that got no reply, above, ends
        // the resolution with its error.
        if (reply->rcode != 0) continue;
        for (const auto& record : reply->answers) {
            // An answer to an A query may also list the CNAME records that led to the address.
            // They are ignored here and considered in the CNAME round.
            if (record.rtype != rtype) continue;
            auto url = address_record_url(rtype, record.data);
            if (!url) continue;
            log::info(LOG_TARGET, "HNS resolved {} via {} record", name,
                      rtype == dns_wire::TYPE_CNAME ? "CNAME" : "A/AAAA");
            co_return resolution(Http{std::move(*url)}, record.ttl, std::move(name));
        }
    }
    co_return std::unexpected(
        ResolverError::no_content_hash(fmt::format("{} (no content records on Handshake)", name)));
}

// --- the delegation probe -------------------------------------------------------------------

net::Task<std::optional<TldDelegation>> probe_tld_delegation(std::string tld,
                                                             std::shared_ptr<hns_chain::ChainShared> chain,
                                                             std::shared_ptr<TldCache> tld_cache) {
    auto resource = co_await hns_chain::explorer_lookup(std::move(chain), tld);
    // Nothing is stored on failure, so the next request for this TLD probes again. That differs
    // from a resource without a HIP-5 name, which is stored as a delegation with no registry and
    // sends later requests straight to DNS.
    if (!resource) co_return std::nullopt;
    TldDelegation delegation{hip5::hip5_registry_from_ns((*resource)->ns)};
    tld_cache->store(tld, delegation);
    co_return delegation;
}

}  // namespace nerim::resolver::handshake
