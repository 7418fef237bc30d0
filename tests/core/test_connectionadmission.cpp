// The address that the per-address limit of connections from other machines counts: the
// whole loopback is one, and an IPv4-mapped address is its IPv4 address.
#include <gtest/gtest.h>

#include <string>

#include "common/core/CConnectionAdmission.h"

namespace {

TEST(ConnectionAdmission, TheWholeLoopbackIsOneAddressAndAMappedAddressItsIPv4One)
{
    const std::string loopback = CConnectionAdmission::PeerKey("127.0.0.1");
    for (const char* address :
         {"127.0.0.2", "127.0.0.4", "127.255.255.254", "::1", "::ffff:127.0.0.1", "::ffff:127.1.2.3"})
        EXPECT_EQ(CConnectionAdmission::PeerKey(address), loopback) << address;
    EXPECT_EQ(CConnectionAdmission::PeerKey("::ffff:10.78.0.10"), CConnectionAdmission::PeerKey("10.78.0.10"));
    struct Apart {
        const char* one;
        const char* other;
    };
    for (const Apart& apart : {Apart{"10.78.0.10", "10.78.0.11"}, Apart{"::ffff:10.78.0.10", "::ffff:10.78.0.11"},
                               Apart{"10.78.0.10", "127.0.0.1"}, Apart{"fe80::1", "::1"},
                               Apart{"2001:db8::1", "2001:db8::2"}, Apart{"128.0.0.1", "127.0.0.1"}})
        EXPECT_NE(CConnectionAdmission::PeerKey(apart.one), CConnectionAdmission::PeerKey(apart.other))
            << apart.one << " " << apart.other;
}

}  // namespace
