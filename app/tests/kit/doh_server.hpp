// A DNS-over-HTTPS service on loopback speaking RFC 8484 GET over plain HTTP (an HttpServer at
// "/dns-query"): it decodes each query and answers from its zone, one answer per question type
// whatever the name; every record is owned by the question name (through a compression pointer).
//
//   nerim::testkit::DohServer doh;
//   doh.set(1, {.records = {nerim::testkit::a_record(300, {127, 0, 0, 1})}});
//   DnsResolver resolver(HttpClient(doh_client_options()), doh.endpoint());
//   ... EXPECT_EQ(doh.asked(), std::vector<std::uint16_t>{1});
//
// A question type with no answer set gets an empty NOERROR answer.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kit/http_server.hpp"

namespace nerim::testkit {

struct DnsRecord {
    std::uint16_t type = 1;
    std::uint32_t ttl = 300;
    std::vector<std::uint8_t> rdata;
};

struct DnsAnswer {
    std::uint8_t rcode = 0;
    std::vector<DnsRecord> records;
};

// An A record (type 1) of the given address.
DnsRecord a_record(std::uint32_t ttl, std::vector<std::uint8_t> ipv4 = {192, 0, 2, 1});

class DohServer {
public:
    DohServer();

    void set(std::uint16_t qtype, DnsAnswer answer);
    // The answer to questions of this type about this one name (ASCII case ignored), in place of
    // the type's own answer.
    void set(std::string name, std::uint16_t qtype, DnsAnswer answer);
    // The question types asked, in order.
    std::vector<std::uint16_t> asked() const;
    // The names asked about, in order, as sent.
    std::vector<std::string> asked_names() const;
    // "http://127.0.0.1:<port>/dns-query"
    std::string endpoint() const;

    // The server underneath, for replies that are no DNS answer and for its request log.
    HttpServer server;

private:
    Reply answer(const LoggedRequest& request);

    mutable std::mutex mutex_;
    std::map<std::uint16_t, DnsAnswer> zone_;
    std::map<std::pair<std::string, std::uint16_t>, DnsAnswer> by_name_;
    std::vector<std::uint16_t> asked_;
    std::vector<std::string> asked_names_;
};

}  // namespace nerim::testkit
