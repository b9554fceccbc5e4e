// What a HIP-5 registry's resolver contract answers, and the TXT texts inside: any bytes for the
// TXT, content hash, A, AAAA and CNAME calls give content, the resolver's own error or nothing,
// and a TXT text alone gives a target or none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "resolver/handshake/hip5.hpp"
#include "resolver/handshake/hns_content.hpp"

using namespace nerim;

namespace {

resolver::hip5::CallOutcome call_answer(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return std::unexpected(resolver::ResolverError::resolution_failed("call failed"));
    const auto bytes = input.ConsumeRandomLengthString(4096);
    return net::Bytes(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    (void)resolver::handshake::parse_txt_target(input.ConsumeRandomLengthString(1024));

    static const auto registry = *net::Address::from_hex("0x1000000000000000000000000000000000000001");
    const auto txt = call_answer(input);
    std::optional<resolver::hip5::CallOutcome> contenthash;
    if (input.ConsumeBool()) contenthash = call_answer(input);
    const auto a = call_answer(input);
    const auto aaaa = call_answer(input);
    const auto cname = call_answer(input);
    const auto content =
        resolver::hip5::hip5_content_from_records("site.hns", registry, txt, contenthash, a, aaaa, cname);
    if (content) (void)resolver::debug_text(content->target);
    return 0;
}
