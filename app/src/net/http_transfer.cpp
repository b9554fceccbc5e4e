// One request on a curl easy handle: the client's options, the request's own settings, the
// callbacks that collect the final response, and the words for its failures.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "net/http_engine.hpp"

namespace nerim::net::http_detail {
namespace {

constexpr const char* PROTOCOLS = "http,https";

// Loopback is never sent through a proxy, whatever the environment says.
constexpr std::string_view LOOPBACK = "localhost,127.0.0.0/8,::1";

std::string no_proxy_list() {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        if (std::string_view(value) == "*") return "*";  // curl honours "*" only on its own
        return fmt::format("{},{}", value, LOOPBACK);
    }
    return std::string(LOOPBACK);
}

bool is_blank_line(std::string_view line) { return line == "\r\n" || line == "\n"; }

// A header line's blanks, its line break included.
constexpr std::string_view HEADER_BLANKS = " \t\r\n";

// curl follows a 3xx answer that names a Location; such an answer is never the final one
// (when the limit is reached curl fails the request instead).
bool is_followed_redirect(const Transfer& t, long status) {
    if (!t.follows_redirects || status < 300 || status > 399) return false;
    auto location = find_header(t.incoming, "location");
    return location && !location->empty();
}

void mark_final(Transfer& t, long status) {
    t.status = static_cast<int>(status);
    t.headers = std::move(t.incoming);
    t.incoming.clear();
    char* url = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
    t.final_url = url ? url : "";
    t.headers_final = true;
}

// curl hands over every header line of every response, redirects and interim answers included;
// only the fields of the final response are kept.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (t.headers_final || line.empty()) return line.size();  // trailers come after the body
    if (line.starts_with("HTTP/")) {
        t.incoming.clear();
    } else if (is_blank_line(line)) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && !is_followed_redirect(t, status)) mark_final(t, status);
    } else if ((line.front() == ' ' || line.front() == '\t') && !t.incoming.empty()) {
        t.incoming.back().value += fmt::format(" {}", ascii::trim(line, HEADER_BLANKS));  // an obsolete folded line
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t.incoming.push_back({std::string(ascii::trim(line.substr(0, colon), HEADER_BLANKS)),
                              std::string(ascii::trim(line.substr(colon + 1), HEADER_BLANKS))});
    }
    return line.size();
}

// The length the final response announced; none when it announced none.
std::optional<std::size_t> announced_length(const Transfer& t) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced < 0)
        return std::nullopt;
    return static_cast<std::size_t>(announced);
}

// A large body's pages are made ready on the worker pool while the first pieces arrive: the I/O
// loop would otherwise wait for the kernel to fault in every page it writes (fifteen thousand for
// a 60 MB body). Making a page ready changes nothing in it, so this may run beside the writes, and
// on memory let go of in the meantime it does no harm.
void make_ready_elsewhere(const std::string& body) {
    constexpr std::size_t worth_it = std::size_t{4} << 20;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(body.data());
    const auto first = (begin + page - 1) & ~(page - 1);
    const auto end = (begin + body.capacity()) & ~(page - 1);
    if (end <= first || end - first < worth_it) return;
    runtime().run_on_workers(
        [first, end] { ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE); });
}

// Room for the body: the announced length at once (one allocation, no copy as pieces arrive),
// else doubling as they arrive, never past the cap.
void make_room(Transfer& t, std::size_t length) {
    const auto needed = t.body.size() + length;
    if (needed <= t.body.capacity()) return;
    std::size_t room = std::max(needed, 2 * t.body.capacity());
    if (t.body_received == 0) room = std::max(needed, announced_length(t).value_or(0));
    t.body.reserve(std::min(room, t.max_body_bytes));
    make_ready_elsewhere(t.body);
}

thread_local std::size_t bytes_taken = 0;

// The cap holds while the body arrives: a body announced past it is refused before any of it is
// kept, any other at the piece that would pass it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const bool announced_too_large = t.body_received == 0 && announced_length(t) > t.max_body_bytes;
    if (announced_too_large || t.body_received + length > t.max_body_bytes) {
        t.body_too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    make_room(t, length);
    t.body.append(data, length);
    t.body_received += length;
    bytes_taken += length;
    return length;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool is_valid_field(const Header& header) {
    return !header.name.empty() && header.name.find(':') == std::string::npos && !has_line_break(header.name) &&
           !has_line_break(header.value);
}

// The header list curl sends: the client's defaults, each replaced by a request header of the
// same name, then the request's own.
std::expected<curl_slist*, std::string> header_list(const Headers& defaults, const Headers& extra, bool is_post) {
    Headers merged;
    for (const auto& header : defaults) {
        if (!find_header(extra, header.name)) merged.push_back(header);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());

    curl_slist* list = nullptr;
    for (const auto& header : merged) {
        if (!is_valid_field(header)) {
            curl_slist_free_all(list);
            return std::unexpected(fmt::format("invalid header field \"{}\"", header.name));
        }
        // "Name;" is curl's way to send a header with an empty value.
        const std::string line =
            header.value.empty() ? fmt::format("{};", header.name) : fmt::format("{}: {}", header.name, header.value);
        list = curl_slist_append(list, line.c_str());
    }
    // "Name:" removes a header of curl's own: the Content-Type it would add to a POST and the
    // Expect it would add to a large one.
    if (is_post && !find_header(merged, "content-type")) list = curl_slist_append(list, "Content-Type:");
    if (!find_header(merged, "expect")) list = curl_slist_append(list, "Expect:");
    return list;
}

HttpErrorKind kind_of(CURLcode code, bool redirected, bool too_large) {
    if (too_large) return HttpErrorKind::TooLarge;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return redirected ? HttpErrorKind::Redirect : HttpErrorKind::InvalidRequest;
    case CURLE_TOO_MANY_REDIRECTS: return HttpErrorKind::Redirect;
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_PROXY: return HttpErrorKind::Connect;
    default: return HttpErrorKind::Transport;
    }
}

}  // namespace

std::string without_user_info(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string clean = url;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        curl_url_set(parsed, CURLUPART_USER, nullptr, 0);
        curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
        char* text = nullptr;
        if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) clean = text;
        curl_free(text);
    }
    curl_url_cleanup(parsed);
    return clean;
}

std::size_t body_bytes_taken() { return bytes_taken; }

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    });
}

namespace {

// TLS sessions are kept per easy handle unless shared: this share lets a request resume a
// session another request made. curl resumes a session only for a request whose TLS settings
// (trust, verification) match the ones it was made with.
class SessionShare {
public:
    SessionShare() : share_(curl_share_init()) {
        if (!share_) throw std::bad_alloc();
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SessionShare::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SessionShare::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    }
    CURLSH* get() const { return share_; }

private:
    std::mutex& lock_of(curl_lock_data data) { return locks_[static_cast<std::size_t>(data) % locks_.size()]; }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SessionShare*>(self)->lock_of(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SessionShare*>(self)->lock_of(data).unlock();
    }

    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Lives as long as the process: easy handles still refer to it while statics are torn down.
CURLSH* session_share() {
    static auto* share = new SessionShare();
    return share->get();
}

// Easy handles are kept for the next request once their transfer is over, emptied of every
// setting (curl_easy_reset: each request sets its own in full, as on a fresh handle). A fresh
// handle costs an allocation of curl's whole per-request state and its buffers. The kept ones
// are bounded; they hold no connection (connections live in the engine's pool).
class HandleCache {
public:
    CURL* take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* easy = idle_.back();
                idle_.pop_back();
                return easy;
            }
        }
        CURL* easy = curl_easy_init();
        if (!easy) throw std::bad_alloc();
        return easy;
    }

    // The handle is out of the multi handle: its transfer finished, failed, or was removed.
    void give_back(CURL* easy) {
        curl_easy_reset(easy);
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < MAX_IDLE) {
                idle_.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }

private:
    static constexpr std::size_t MAX_IDLE = 32;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

// Lives as long as the process, as the share its handles refer to.
HandleCache& handle_cache() {
    static auto* cache = new HandleCache();
    return *cache;
}

// The client's settings on a request's own handle. What curl keys connection reuse on (proxy,
// CA file, verification) comes from here, so requests with other settings never share a
// connection.
void apply_client_settings(CURL* easy, const HttpClientOptions& options) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, PROTOCOLS);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, options.https_only_redirects ? "https" : PROTOCOLS);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    if (options.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent->c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    if (options.proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy->c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, std::string(LOOPBACK).c_str());
    } else if (options.proxy_from_environment) {
        curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_list().c_str());
    } else {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    if (options.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
}

// What every request shares through the engine: TLS sessions, and the bounds on what the pool
// and the name cache keep.
void apply_engine_settings(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SHARE, session_share());
    // No CURLOPT_PIPEWAIT: with it, curl parks a request behind a connection still being set up
    // and wakes parked requests one per finished transfer, so a burst to an HTTP/1.1 host runs
    // one after another (or a request is never woken). A burst may open parallel connections;
    // requests made once an HTTP/2 connection is up share it.
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(idle_connection_limit().count()));
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, static_cast<long>(DNS_CACHE_LIFETIME.count()));
}

}  // namespace

Transfer::Transfer(CURL* handle) : easy(handle) {}

Transfer::~Transfer() {
    handle_cache().give_back(easy);
    curl_slist_free_all(header_list);
}

void Transfer::finish(CURLcode code) {
    done = true;
    ended = true;
    result = code;
    if (code == CURLE_OK && !headers_final) {
        long status_received = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status_received);
        incoming.clear();
        mark_final(*this, status_received);
    }
}

HttpError Transfer::error() const {
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);

    HttpError error;
    error.kind = kind_of(result, redirects > 0, body_too_large);
    error.while_reading_body = headers_final;
    if (headers_final) error.status = status;
    const std::string where = without_user_info(url ? url : "");
    if (body_too_large) {
        error.message =
            fmt::format("response body from url ({}) is larger than the limit of {} bytes", where, max_body_bytes);
        return error;
    }
    const std::string detail = error_buffer[0] ? std::string(error_buffer.data()) : curl_easy_strerror(result);
    error.message = headers_final ? fmt::format("error reading response body from url ({}): {}", where, detail)
                                  : fmt::format("error sending request for url ({}): {}", where, detail);
    return error;
}

std::expected<std::shared_ptr<Transfer>, HttpError> make_transfer(const HttpClientOptions& options,
                                                                  HttpRequest request) {
    global_init();
    CURL* easy = handle_cache().take();
    auto transfer = std::make_shared<Transfer>(easy);
    apply_client_settings(easy, options);
    apply_engine_settings(easy);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    const bool is_post = request.method == HttpMethod::Post;

    auto headers = header_list(options.default_headers, request.headers, is_post);
    if (!headers) {
        HttpError error{
            HttpErrorKind::InvalidRequest, false,
            fmt::format("error building request for url ({}): {}", without_user_info(request.url), headers.error()),
            std::nullopt};
        return std::unexpected(std::move(error));
    }
    transfer->header_list = *headers;
    transfer->post_body = std::move(request.body);
    transfer->max_body_bytes = request.max_body_bytes.value_or(options.max_body_bytes);
    transfer->follows_redirects = options.max_redirects > 0;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer.data());
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    if (is_post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->post_body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->post_body.data());
    }
    return transfer;
}

}  // namespace nerim::net::http_detail
