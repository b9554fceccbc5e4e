/*
 * Converts content identifiers between text, binary form and the Cid struct. Multibase turns text
 * into bytes first, and from_bytes then tells the version from the leading bytes, so parse checks
 * afterwards that the version fits the kind of text it came from. A Reader shortens its view with
 * each read, so fields must be read in wire order. Failures come back as messages in
 * std::expected.
 */
#include "net/cid.hpp"

#include "net/multibase.hpp"
#include "net/varint.hpp"

namespace nerim::net {
namespace {

// The base58btc text of a version-0 identifier, whose 34 bytes are the hash code, the length and a
// 32-byte digest.
constexpr std::size_t V0_TEXT_LENGTH = 46;
constexpr std::size_t SHA2_256_LENGTH = 32;

// Reads varints one after another from the front of a byte string.
class Reader {
public:
    explicit Reader(ByteView in) : in_(in) {}

    std::expected<std::uint64_t, std::string> varint() {
        auto v = read_varint(in_);
        if (!v) return std::unexpected(v.error());
        in_ = in_.subspan(v->length);
        return v->value;
    }

    // The length comes from the input, so it is compared with what is left before any iterator or
    // cast uses it. On failure nothing is consumed.
    std::expected<Bytes, std::string> take(std::uint64_t n) {
        if (n > in_.size()) return std::unexpected("multihash digest is shorter than its length");
        Bytes out(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
        in_ = in_.subspan(static_cast<std::size_t>(n));
        return out;
    }

    bool done() const { return in_.empty(); }

private:
    ByteView in_;
};

std::expected<Multihash, std::string> read_multihash(Reader& in) {
    auto code = in.varint();
    if (!code) return std::unexpected(code.error());
    auto length = in.varint();
    if (!length) return std::unexpected(length.error());
    auto digest = in.take(*length);
    if (!digest) return std::unexpected(digest.error());
    return Multihash{*code, std::move(*digest)};
}

bool is_v0_multihash(const Multihash& hash) {
    return hash.code == multicodec::SHA2_256 && hash.digest.size() == SHA2_256_LENGTH;
}

}  // namespace

Bytes Multihash::to_bytes() const {
    Bytes out;
    append_varint(out, code);
    append_varint(out, digest.size());
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

std::expected<Cid, std::string> Cid::from_bytes(ByteView bytes) {
    Reader in(bytes);
    Cid cid;
    // Version 0 has no version field: it is a bare multihash, starting 0x12 0x20. Version 1 starts
    // with 0x01, so the first byte keeps them apart. Nothing is consumed here, because
    // read_multihash needs both bytes.
    if (bytes.size() >= 2 && bytes[0] == multicodec::SHA2_256 && bytes[1] == SHA2_256_LENGTH) {
        auto hash = read_multihash(in);
        if (!hash) return std::unexpected(hash.error());
        cid = Cid{0, multicodec::DAG_PB, std::move(*hash)};
    } else {
        auto version = in.varint();
        if (!version) return std::unexpected(version.error());
        if (*version != 1) return std::unexpected("unsupported CID version");
        auto codec = in.varint();
        if (!codec) return std::unexpected(codec.error());
        auto hash = read_multihash(in);
        if (!hash) return std::unexpected(hash.error());
        cid = Cid{1, *codec, std::move(*hash)};
    }
    if (!in.done()) return std::unexpected("trailing bytes after CID");
    return cid;
}

std::expected<Cid, std::string> Cid::parse(std::string_view text) {
    if (text.size() == V0_TEXT_LENGTH && text.starts_with("Qm")) {
        auto bytes = multibase::decode_bare(multibase::Base::Base58Btc, text);
        if (!bytes) return std::unexpected(bytes.error());
        auto cid = from_bytes(*bytes);
        if (cid && cid->version != 0) return std::unexpected("invalid CIDv0");
        return cid;
    }
    auto decoded = multibase::decode(text);
    if (!decoded) return std::unexpected(decoded.error());
    auto cid = from_bytes(decoded->bytes);
    // Version-0 bytes wrapped in a multibase prefix are refused, so the bare "Qm" text is the only
    // accepted spelling of version 0.
    if (cid && cid->version == 0) return std::unexpected("CIDv0 must be base58btc text");
    return cid;
}

Bytes Cid::to_bytes() const {
    // Version 0 writes neither version nor codec, which is why from_bytes fills in DAG_PB.
    if (version == 0) return hash.to_bytes();
    Bytes out;
    append_varint(out, 1);
    append_varint(out, codec);
    Bytes mh = hash.to_bytes();
    out.insert(out.end(), mh.begin(), mh.end());
    return out;
}

std::string Cid::to_string() const {
    if (version == 0) return multibase::encode_bare(multibase::Base::Base58Btc, to_bytes());
    return multibase::encode(multibase::Base::Base32Lower, to_bytes());
}

std::optional<std::string> cid_to_v1(std::string_view text) {
    auto cid = Cid::parse(text);
    if (!cid) return std::nullopt;
    if (cid->version == 0) {
        if (cid->codec != multicodec::DAG_PB || !is_v0_multihash(cid->hash)) return std::nullopt;
        // Only the version changes; codec and digest stay, so both texts name the same content. A
        // version-1 input is re-encoded in base32, whatever base it came in.
        cid->version = 1;
    }
    return cid->to_string();
}

}  // namespace nerim::net
