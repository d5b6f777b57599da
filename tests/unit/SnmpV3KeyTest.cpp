#include <gtest/gtest.h>

#include "SnmpV3Users.hpp"

namespace {

using DBusServer::snmpv3::masterKey;

// RFC 3414 A.3.2 gives the SHA-1 key of "maplesyrup"; the others are the same construction
// (the passphrase repeated to 1 MiB, hashed) computed independently.
TEST(SnmpV3MasterKey, IsTheHashOfThePassphraseRepeatedToOneMebibyte) {
    const struct {
        const char* protocol;
        const char* key;
    } cases[] = {
        {"SHA-1", "9fb5cc0381497b3793528939ff788d5d79145211"},
        {"SHA-224", "282a5867ee9aac639ad59df9572c7d3ac0fbc13a905b6df07dbbf00b"},
        {"SHA-256", "ab51014d1e077f6017df2b12bee5f5aa72993177e9bb569c4dff5a4ca0b4afac"},
        {"SHA-384",
         "e06eccdf2c68a06ed034723c9c26e0db3b669e1e2efed49150b55377a2e98f383c86fb836857444654b287c9"
         "3f51ff64"},
        {"SHA-512",
         "7e4396de5aadc77be853819b98c9406265b3a9c37cc3176569847a4e4f6fba63dd3a73d04924d31a63f95a60"
         "1f9385af6be4ed1b37f87d040f7c6ed6f8d38a91"},
    };
    for (const auto& c : cases) EXPECT_EQ(masterKey(c.protocol, "maplesyrup"), c.key) << c.protocol;
    EXPECT_EQ(masterKey("MD5", "maplesyrup"), "");
    EXPECT_EQ(masterKey("SHA-256", ""), "");
}

}  // namespace
