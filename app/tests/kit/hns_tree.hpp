// The Handshake world of the tests: a name explorer as the root (TLD resources), real nsd
// servers below it, and a public DoH service that knows a few nameserver names.
//
//   explorer   walk     -> ns1.walk, glued to 127.0.1.1 (the walk TLD server)
//              txtonly  -> two texts and no servers          synthy  -> synthesised 127.0.1.1
//              unglued  -> ns.hosted, no glue; hosted -> glue for ns.hosted (127.0.1.1)
//              nested   -> ns.sub.walk, no glue (found by a walk of its own)
//              backup   -> 127.0.1.9 (nothing listens) first, then 127.0.1.1
//              d0..d3   -> ns.d1..ns.d4, each unglued: a chain of nested walks
//   127.0.1.1  walk (sub.walk glued; far.walk to "_eth" and n1..n4.faraway unglued; lame.walk
//              to 127.0.1.3; dead.walk to 127.0.1.9; loop.walk back to itself; gone.walk to
//              ns.nowhere), and synthy, unglued, backup
//   127.0.1.2  sub.walk (x, a wildcard, and the records given), nested
//   127.0.1.3  a lame server (no zone of ours: REFUSED)
//   127.0.1.4  far.walk
//   public DoH n3.faraway -> 127.0.1.4
//
// Every zone has "x" with the TXT "hello from <zone>".
#pragma once

#include <string>

#include "kit/doh_server.hpp"
#include "kit/hns_explorer.hpp"
#include "kit/nsd_tree.hpp"

namespace nerim::testkit {

class HnsTree {
public:
    // `site_records`: extra zone-file lines of sub.walk (relative names).
    explicit HnsTree(const std::string& site_records = "");

    int port() const { return nsd.port(); }

    NsdTree nsd;
    HnsExplorer explorer;
    DohServer public_doh;
};

}  // namespace nerim::testkit
