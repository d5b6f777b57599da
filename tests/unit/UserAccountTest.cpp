/*
 * Tests UserAccount password handling. They cover the argon2id parameters in the stored hash, and
 * how hashing and checking wait for the shared hashing slot. They also cover random salting, the
 * cut at the first NUL, the default admin account and field-wise equality.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "Defaults.hpp"
#include "UserConfig.hpp"

namespace {

using pwrline::commonConfig::UserAccount;

// The factory password documented in the README.
constexpr const char* kFactoryPassword = "7120admin";

// The prefix pins argon2id version 19 with 32768 KiB of memory, one pass and one lane.
TEST(UserAccount, SetPasswordVerifiesOnlyThatPasswordWithTheProductParameters) {
    UserAccount account("bob", 2, 3);
    account.SetPassword("s3cret!");
    EXPECT_TRUE(account.verify_password("s3cret!"));
    EXPECT_FALSE(account.verify_password("s3cret?"));
    EXPECT_FALSE(account.verify_password(""));
    EXPECT_EQ(account.passwordHash.rfind("$argon2id$v=19$m=32768,t=1,p=1$", 0), 0u);
}

// Each hash needs 32 MiB: a second one waits until the slot is free.
TEST(UserAccount, HashesAndChecksTakeTurnsInTheOneHashingSlot) {
    UserAccount account("bob", 2, 3);
    // The test holds the slot from here on, so SetPassword on the other thread must block; still
    // running after 300 ms is taken as blocked.
    auto slot = pwrline::commonConfig::passwordHashingSlot();
    auto hashing = std::async(std::launch::async, [&] { account.SetPassword("x"); });
    EXPECT_EQ(hashing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    slot.unlock();
    hashing.get();
    // The slot is taken again so that the check can be shown to wait the same way.
    slot.lock();
    auto checking = std::async(std::launch::async, [&] { return account.verify_password("x"); });
    EXPECT_EQ(checking.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    slot.unlock();
    EXPECT_TRUE(checking.get());
}

TEST(UserAccount, SamePasswordTwiceGivesDifferentSaltedHashesThatBothVerify) {
    UserAccount a, b;
    a.SetPassword("same");
    b.SetPassword("same");
    EXPECT_NE(a.passwordHash, b.passwordHash);
    EXPECT_TRUE(a.verify_password("same"));
    EXPECT_TRUE(b.verify_password("same"));
    // Because the salted hashes differ, the two accounts compare unequal.
    EXPECT_NE(a, b);
}

// Only the bytes before the first NUL count, so "abc\0def" and "abc\0xyz" both verify as "abc".
TEST(UserAccount, PasswordCountsUpToTheFirstNulAndMayBeEmpty) {
    UserAccount account;
    account.SetPassword(std::string("abc\0def", 7));
    EXPECT_TRUE(account.verify_password("abc"));
    EXPECT_TRUE(account.verify_password(std::string("abc\0xyz", 7)));
    account.SetPassword("");
    EXPECT_TRUE(account.verify_password(""));
}

TEST(UserAccount, DefaultAdminVerifiesTheFactoryPasswordAndNothingElse) {
    const auto& admin = pwrline::commonConfig::defaultAdminAccount();
    EXPECT_EQ(admin.userName, "admin");
    EXPECT_EQ(admin.userID, 1u);
    EXPECT_EQ(admin.userPermissions, 255u);
    EXPECT_TRUE(admin.verify_password(kFactoryPassword));
    EXPECT_FALSE(admin.verify_password("admin"));
    EXPECT_FALSE(admin.verify_password(""));
    // An account built without a hash accepts the factory password, like the default admin.
    EXPECT_TRUE(UserAccount("new", 9, 1).verify_password(kFactoryPassword));
}

TEST(UserAccount, EqualityComparesAllFourFields) {
    const UserAccount base("n", 2, 3, "h");
    EXPECT_EQ(base, UserAccount("n", 2, 3, "h"));
    EXPECT_NE(base, UserAccount("N", 2, 3, "h"));
    EXPECT_NE(base, UserAccount("n", 4, 3, "h"));
    EXPECT_NE(base, UserAccount("n", 2, 4, "h"));
    EXPECT_NE(base, UserAccount("n", 2, 3, "x"));
}

}  // namespace
