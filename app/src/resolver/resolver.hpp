// The naming-system interface and the records every resolver answers in: a Resolution carrying
// a ContentTarget, or a ResolverError whose display text is what the user reads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/runtime.hpp"
#include "store/agent_manifest.hpp"

namespace nerim::resolver {

struct Ipfs {
    std::string cid;
    bool operator==(const Ipfs&) const = default;
};

struct IpnsPath {
    std::string name;  // a CID text or a UTF-8 name
    bool operator==(const IpnsPath&) const = default;
};

struct Arweave {
    std::string id;
    bool operator==(const Arweave&) const = default;
};

struct Http {
    std::string url;
    bool operator==(const Http&) const = default;
};

// An agent card, owned through a pointer; copying a target copies the manifest deeply.
struct Agent {
    std::unique_ptr<store::AgentManifest> manifest;

    explicit Agent(store::AgentManifest m) : manifest(std::make_unique<store::AgentManifest>(std::move(m))) {}
    Agent(const Agent& other) : Agent(other.manifest->clone()) {}
    Agent& operator=(const Agent& other) {
        if (this != &other) manifest = std::make_unique<store::AgentManifest>(other.manifest->clone());
        return *this;
    }
    Agent(Agent&&) noexcept = default;
    Agent& operator=(Agent&&) noexcept = default;

    bool operator==(const Agent& other) const { return *manifest == *other.manifest; }
};

// What a name points at; the alternatives are in tag order.
using ContentTarget = std::variant<Ipfs, IpnsPath, Arweave, Http, Agent>;

// The form log lines show: Ipfs("bafy…"), Http("https://x"), Agent(AgentManifest { … }).
std::string debug_text(const ContentTarget& target);

// An agent card in the few words an INFO line gives it, its name and protocols in debug form:
// Agent(name=Some("Helper"), protocols=["mcp", "a2a"]). The whole manifest (a description may run
// to pages) is for DEBUG lines.
std::string agent_summary(const store::AgentManifest& manifest);

// A CID written in a base whose text a URL path carries as it is (letters, digits, "-" and "_"),
// or a DNS name: letters, digits and hyphens (or UTF-8 beyond ASCII) in dot-separated labels of
// 1 to 63 bytes, 253 at most in all.
bool is_ipns_name(std::string_view text);

// A CID as `is_ipns_name` takes one.
bool is_cid_text(std::string_view text);

// 43 base64url characters: the text of a 32-byte Arweave transaction id.
bool is_arweave_id(std::string_view text);

// Why a target cannot be fetched as a record gave it, if it cannot. A record holds any text, and
// a CID, an IPNS name or an Arweave id becomes part of a gateway's URL path, where
// "../ipfs/<other>" would name other content: an IPFS target is a CID (`is_cid_text`) and an IPNS
// target a name (`is_ipns_name`), either optionally followed by "/" and a path without "." or
// ".." segments, NUL, CR, LF, "?", "#" or "\" (also once percent-decoded); an Arweave target is
// an id (`is_arweave_id`).
std::optional<std::string> unfetchable(const ContentTarget& target);

struct Resolution {
    std::optional<std::uint64_t> ttl;  // seconds the per-domain cache may keep it; absent: its default
    ContentTarget target;
    std::string name;    // the name the resolver answered for: as passed to resolve (kiv lower-cases it)
    std::string system;  // the name of the resolver that produced it

    // A deep copy: an agent target gets its own manifest.
    Resolution clone() const { return *this; }

    bool operator==(const Resolution&) const = default;
};

class ResolverError {
public:
    enum class Kind { NotFound, ResolutionFailed, NoContentHash, UnsupportedContentType };

    static ResolverError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static ResolverError resolution_failed(std::string text) { return {Kind::ResolutionFailed, std::move(text)}; }
    static ResolverError no_content_hash(std::string text) { return {Kind::NoContentHash, std::move(text)}; }
    static ResolverError unsupported_content_type(std::string text) {
        return {Kind::UnsupportedContentType, std::move(text)};
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    // The kind's template around the text, e.g. "Domain not found: x.eth".
    std::string display() const;

    bool operator==(const ResolverError&) const = default;

private:
    ResolverError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

using ResolveResult = std::expected<Resolution, ResolverError>;

// One naming system. Implementations are shared between threads and may run several
// resolutions at once; `resolve` does nothing until the task is awaited.
class NameResolver {
public:
    virtual ~NameResolver() = default;

    virtual std::string_view name() const = 0;

    // Whether names under this top-level domain (as cut from the name, case kept) are taken.
    virtual bool can_resolve(std::string_view tld) const = 0;

    // Whether this system is the authority for names under the TLD (one it takes) rather than
    // one of the candidates that may hold them: the owner's own failure is what the user reads.
    virtual bool owns(std::string_view tld) const = 0;

    virtual net::Task<ResolveResult> resolve(std::string name) const = 0;
};

}  // namespace nerim::resolver
