// The connect dialog's host box: which texts name a host and a port, and which are refused.
#include "gui_types/host_address.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(HostAddress, EachFormGivesItsHostAndPortAndMalformedTextIsRefused) {
    const struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;  // 0: none given
    } cases[] = {
        {"localhost", true, "localhost", 0},
        {"server.example.org", true, "server.example.org", 0},
        {"localhost:9000", true, "localhost", 9000},
        {"192.168.1.20", true, "192.168.1.20", 0},
        {"192.168.1.20:8702", true, "192.168.1.20", 8702},
        {"::1", true, "::1", 0},                    // a bare IPv6 address keeps its colons
        {"fe80::1:9000", true, "fe80::1:9000", 0},  // ... even when it ends like a port
        {"[::1]", true, "::1", 0},
        {"[::1]:9000", true, "::1", 9000},
        {"[2001:db8::7]:65535", true, "2001:db8::7", 65535},
        {"host:1", true, "host", 1},
        {"", false, "", 0},
        {"host:", false, "", 0},
        {":9000", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:123456", false, "", 0},
        {"host:90a", false, "", 0},
        {"host:+90", false, "", 0},
        {"host:9000:1", false, "", 0},
        {"bad_name", false, "", 0},
        {"two words:80", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]9000", false, "", 0},
        {"[::1]:", false, "", 0},
        {"[127.0.0.1]:80", false, "", 0},  // brackets are for IPv6 only
        {"[]:80", false, "", 0},
        {"[server]:80", false, "", 0},
    };
    for (const Case& c : cases) {
        THostAddress address{"untouched", 7};
        EXPECT_EQ(THostAddressParser::Parse(c.text, &address), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(address.Host, c.host) << c.text;
            EXPECT_EQ(address.Port, c.port) << c.text;
        } else {
            EXPECT_EQ(address.Host, "untouched") << c.text << ": a refusal changes nothing";
        }
    }
}

}  // namespace
}  // namespace nimbrel
