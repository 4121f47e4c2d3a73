// Registrable domains by the Public Suffix List: the public suffix (plain,
// wildcard and exception rules, the private section, names in punycode) and
// the label before it; hosts without one.
#include <gtest/gtest.h>

#include "support/public_suffix.h"

namespace tovak {
namespace {

TEST(PublicSuffix, ARegistrableDomainIsItsPublicSuffixAndOneLabelMore) {
    const struct {
        const char* host;
        const char* domain;  // "" for none
    } cases[] = {
        {"www.example.com", "example.com"},
        {"example.com", "example.com"},
        {"a.b.c.example.com", "example.com"},
        // suffixes of more than one label
        {"shop.example.co.uk", "example.co.uk"},
        {"example.co.uk", "example.co.uk"},
        {"co.uk", ""},
        {"com", ""},
        // the private section: each account under github.io is a site of its own
        {"alice.github.io", "alice.github.io"},
        {"docs.alice.github.io", "alice.github.io"},
        {"github.io", ""},
        // "*.ck" and its exception "!www.ck"
        {"shop.foo.ck", "shop.foo.ck"},
        {"foo.ck", ""},
        {"www.ck", "www.ck"},
        {"a.www.ck", "www.ck"},
        // "*.kawasaki.jp" with "!city.kawasaki.jp"
        {"a.b.kawasaki.jp", "a.b.kawasaki.jp"},
        {"city.kawasaki.jp", "city.kawasaki.jp"},
        {"www.city.kawasaki.jp", "city.kawasaki.jp"},
        // names outside ASCII, as browsers report them (食狮.公司.cn, пример.рф)
        {"www.xn--85x722f.xn--55qx5d.cn", "xn--85x722f.xn--55qx5d.cn"},
        {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
        // a top-level domain the list does not know counts as a suffix of one label
        {"files.intranet.corp", "intranet.corp"},
        {"a.localhost", "a.localhost"},
        // case and a trailing dot
        {"WWW.Example.COM.", "example.com"},
        // no registrable domain: a single label, an IP address, a malformed name
        {"localhost", ""},
        {"127.0.0.1", ""},
        {"10.0.0.256", ""},
        {"[::1]", ""},
        {"a..example.com", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(registrable_domain(c.host), c.domain) << c.host;
}

}  // namespace
}  // namespace tovak
