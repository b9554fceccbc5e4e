#include "resolver/resolver.hpp"

#include <fmt/format.h>

#include "store/record_codec.hpp"

namespace nerim::resolver {
namespace {

struct DebugText {
    std::string operator()(const Ipfs& t) const { return "Ipfs(" + store::detail::quoted(t.cid) + ")"; }
    std::string operator()(const IpnsPath& t) const { return "IpnsPath(" + store::detail::quoted(t.name) + ")"; }
    std::string operator()(const Arweave& t) const { return "Arweave(" + store::detail::quoted(t.id) + ")"; }
    std::string operator()(const Http& t) const { return "Http(" + store::detail::quoted(t.url) + ")"; }
    std::string operator()(const Agent& t) const {
        std::string out = "Agent(";
        t.manifest->debug_fmt(out);
        out += ')';
        return out;
    }
};

}  // namespace

std::string debug_text(const ContentTarget& target) { return std::visit(DebugText{}, target); }

std::string ResolverError::display() const {
    switch (kind_) {
    case Kind::NotFound: return fmt::format("Domain not found: {}", text_);
    case Kind::ResolutionFailed: return fmt::format("Resolution failed: {}", text_);
    case Kind::NoContentHash: return fmt::format("No content hash set for domain: {}", text_);
    case Kind::UnsupportedContentType: return fmt::format("Unsupported content type: {}", text_);
    }
    return text_;
}

}  // namespace nerim::resolver
