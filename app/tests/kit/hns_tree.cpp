#include "kit/hns_tree.hpp"

#include <fmt/format.h>

namespace nerim::testkit {
namespace {

// Names come in without the final dot, which the format adds to make them absolute: origin "walk"
// and server "ns1.walk" give "@ NS ns1.walk." in the zone. Extra records are appended as they are,
// so each needs its own newline.
std::string zone(std::string_view origin, std::string_view server_name, std::string_view records) {
    return fmt::format("@ SOA {1}. hostmaster.{0}. 1 3600 600 86400 300\n@ NS {1}.\nx TXT \"hello from {0}\"\n{2}",
                       origin, server_name, records);
}

}  // namespace

HnsTree::HnsTree(const std::string& site_records) {
    explorer.set("walk", HnsRecords{}.ns("ns1.walk").glue4("ns1.walk", "127.0.1.1"));
    explorer.set("txtonly", HnsRecords{}.txt({"hello", "world"}));
    explorer.set("synthy", HnsRecords{}.synth4("127.0.1.1"));
    explorer.set("unglued", HnsRecords{}.ns("ns.hosted"));
    explorer.set("hosted", HnsRecords{}.ns("ns.hosted").glue4("ns.hosted", "127.0.1.1"));
    explorer.set("nested", HnsRecords{}.ns("ns.sub.walk"));
    explorer.set("backup", HnsRecords{}.glue4("ns1.backup", "127.0.1.9").glue4("ns2.backup", "127.0.1.1"));
    // Level 0 points d0 at ns.d1 and level 3 points d3 at ns.d4. No d4 is set, so the chain ends
    // without an address.
    for (int level = 0; level < 4; ++level)
        explorer.set(fmt::format("d{}", level), HnsRecords{}.ns(fmt::format("ns.d{}", level + 1)));
    public_doh.set("n3.faraway", 1, {.records = {a_record(300, {127, 0, 1, 4})}});

    nsd.add_server("127.0.1.1",
                   {
                       {"walk", zone("walk", "ns1.walk",
                                     "ns1 A 127.0.1.1\n"
                                     "sub NS ns.sub.walk.\nns.sub A 127.0.1.2\n"
                                     "far NS 0x0000000000000000000000000000000000000001._eth.\n"
                                     "far NS n1.faraway.\nfar NS n2.faraway.\nfar NS n3.faraway.\nfar NS n4.faraway.\n"
                                     "lame NS ns.lame.walk.\nns.lame A 127.0.1.3\n"
                                     "dead NS ns.dead.walk.\nns.dead A 127.0.1.9\n"
                                     "loop NS ns1.walk.\n"
                                     "gone NS ns.nowhere.\n")},
                       {"synthy", zone("synthy", "ns.synthy", "ns A 127.0.1.1\n")},
                       {"unglued", zone("unglued", "ns.hosted", "")},
                       {"backup", zone("backup", "ns2.backup", "")},
                   });
    nsd.add_server("127.0.1.2",
                   {
                       {"sub.walk", zone("sub.walk", "ns.sub.walk",
                                         "ns A 127.0.1.2\n* TXT \"wildcard under sub.walk\"\n" + site_records)},
                       {"nested", zone("nested", "ns.sub.walk", "")},
                   });
    nsd.add_server("127.0.1.3", {{"other.example", zone("other.example", "ns.other.example", "")}});
    nsd.add_server("127.0.1.4", {{"far.walk", zone("far.walk", "n3.faraway", "")}});
    nsd.start();
}

}  // namespace nerim::testkit
