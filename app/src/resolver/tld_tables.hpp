// Built-in lists of top-level domains that decide where a name goes before any resolver is asked.
// Every entry is lower-case ASCII; callers lower-case a TLD (ASCII) before a membership test.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace nerim::resolver::tld_tables {

// The embedded ICANN list as shipped: one TLD per line, lines ended by CR LF, alphabetical.
std::string_view icann_list_text();

// The lines of a TLD list text: split at LF, one CR dropped at a line's end, empty lines skipped.
std::vector<std::string> list_lines(std::string_view text);

// The TLDs of Unstoppable Domains, in table order.
extern const std::array<std::string_view, 123> UNSTOPPABLE_TLDS;

// The Unstoppable Domains TLDs whose names are not held on an EVM chain: only the service's
// profile API knows them.
extern const std::array<std::string_view, 14> UNSTOPPABLE_NON_EVM_TLDS;

// The TLDs that Freename answers for, in table order.
extern const std::array<std::string_view, 5> FREENAME_TLDS;

// Widely used TLDs that are never Handshake or Freename names.
extern const std::array<std::string_view, 88> COMMON_TLDS;

// Membership after ASCII lower-casing of `tld`.
bool is_unstoppable_tld(std::string_view tld);
bool is_unstoppable_non_evm_tld(std::string_view tld);
bool is_freename_tld(std::string_view tld);
bool is_common_tld(std::string_view tld);

}  // namespace nerim::resolver::tld_tables
