// A Handshake name explorer on loopback: name pages at "/name/<name>" as a real explorer
// serves them (head, navigation, tabs, the raw resource in hex in a <pre class="tab-raw">),
// with resources built by its own encoder of the Handshake resource format.
//
//   nerim::testkit::HnsExplorer explorer;
//   explorer.set("walk", HnsRecords{}.ns("ns1.walk").glue4("ns1.walk", "127.0.1.1"));
//   explorer.set_reply("broken", {.status = 500});
//   ChainShared chain(client, {.explorer_url = explorer.name_url()});
//   ... EXPECT_EQ(explorer.hits("walk"), 1);
//
// A name without a page gets 404.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/http_server.hpp"
#include "net/bytes.hpp"

namespace nerim::testkit {

// A resource in the making; records are written in the order they are added.
class HnsRecords {
public:
    HnsRecords& ns(std::string_view name);
    HnsRecords& glue4(std::string_view name, std::string_view ipv4);
    HnsRecords& glue6(std::string_view name, std::string_view ipv6);
    HnsRecords& synth4(std::string_view ipv4);
    HnsRecords& synth6(std::string_view ipv6);
    HnsRecords& txt(const std::vector<std::string>& strings);
    HnsRecords& ds(std::uint16_t key_tag, net::ByteView digest);

    // Version 0, then the records.
    net::Bytes bytes() const;

private:
    net::Bytes records_;
};

// A name page as the explorer writes it, with the resource's hex in the raw tab.
std::string hns_name_page(std::string_view name, std::string_view raw_hex);

class HnsExplorer {
public:
    HnsExplorer();

    // The name-page prefix: "http://127.0.0.1:<port>/name/".
    std::string name_url() const { return server.url("/name/"); }

    void set(const std::string& name, const HnsRecords& records);
    // The same page in ISO-8859-1, with a Latin-1 title.
    void set_latin1(const std::string& name, const HnsRecords& records);
    void set_reply(const std::string& name, Reply reply);

    // Requests for a name (as decoded from the path).
    std::size_t hits(std::string_view name) const;
    // Every name asked for, in order.
    std::vector<std::string> asked() const;

    HttpServer server;

private:
    Reply page_for(const LoggedRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, Reply, std::less<>> pages_;
};

}  // namespace nerim::testkit
