// The rotor cipher: round trips, the key rules and the length limit.
#include "zelcipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return v;
}

std::vector<std::uint8_t> encipher(const std::uint8_t key[5], const std::vector<std::uint8_t>& plain) {
    zel::Rotor r;
    EXPECT_EQ(r.set(key), 0);
    std::vector<std::uint8_t> out(plain.size());
    EXPECT_TRUE(r.encrypt(plain, out));
    return out;
}

TEST(RotorCipher, DeciphersWhatItEnciphered) {
    const std::uint8_t keys[][5] = {{0, 0, 0, 0, 0}, {255, 255, 255, 255, 255}, {1, 2, 3, 4, 5},
                                    {254, 17, 128, 9, 200}};
    for (const auto& key : keys) {
        for (std::size_t n : {20u, 300u, 2048u}) {
            SCOPED_TRACE(n);
            std::vector<std::uint8_t> plain = pattern(n);
            ASSERT_EQ(zel::wheel_set(key[0], key[1], key[2], key[3], key[4]), 0);
            const std::uint8_t* enc = zel::xencrypt(plain.data(), n);
            ASSERT_NE(enc, nullptr);
            std::vector<std::uint8_t> cipher(enc, enc + n);
            EXPECT_NE(cipher, plain);
            ASSERT_EQ(zel::wheel_set(key[0], key[1], key[2], key[3], key[4]), 0);
            const std::uint8_t* dec = zel::xdecrypt(cipher.data(), n);
            ASSERT_NE(dec, nullptr);
            EXPECT_EQ(std::vector<std::uint8_t>(dec, dec + n), plain);
        }
    }
}

TEST(RotorCipher, WheelTwoTurnsAfterAFullTurnOfWheelOne) {
    const std::uint8_t key[5] = {7, 7, 7, 7, 7};
    zel::Rotor fresh, r;
    ASSERT_EQ(fresh.set(key), 0);
    ASSERT_EQ(r.set(key), 0);
    std::vector<std::uint8_t> out(300);
    std::vector<std::uint8_t> plain = pattern(255);
    ASSERT_TRUE(r.encrypt(plain, out));
    EXPECT_EQ(r.wheel(1), fresh.wheel(1));  // 255 steps: wheel 2 still
    ASSERT_TRUE(r.encrypt(std::vector<std::uint8_t>(45, 0), out));
    EXPECT_NE(r.wheel(1), fresh.wheel(1));  // 300 steps: it has turned once
    EXPECT_EQ(r.wheel(2), fresh.wheel(2));
}

TEST(RotorCipher, KeyBytesZeroAndTwoFiftyFiveStartAlike) {
    const std::uint8_t zero[5] = {0, 0, 0, 0, 0};
    const std::uint8_t top[5] = {255, 255, 255, 255, 255};
    const std::uint8_t one[5] = {1, 0, 0, 0, 0};
    std::vector<std::uint8_t> plain = pattern(40);
    EXPECT_EQ(encipher(zero, plain), encipher(top, plain));
    EXPECT_NE(encipher(zero, plain), encipher(one, plain));
    // The start position is the first byte of each wheel.
    zel::Rotor r;
    ASSERT_EQ(r.set(top), 0);
    for (std::size_t w = 0; w < zel::kWheelCount; ++w) EXPECT_EQ(r.wheel(w)[0], 0);
}

TEST(RotorCipher, TooLongARunIsRefusedAndTurnsNoWheel) {
    std::vector<std::uint8_t> big(2049, 'x');
    std::vector<std::uint8_t> plain = pattern(16);
    ASSERT_EQ(zel::wheel_set(3, 1, 4, 1, 5), 0);
    const std::uint8_t* first = zel::xencrypt(plain.data(), plain.size());
    ASSERT_NE(first, nullptr);
    std::vector<std::uint8_t> expected(first, first + plain.size());

    ASSERT_EQ(zel::wheel_set(3, 1, 4, 1, 5), 0);
    EXPECT_EQ(zel::xencrypt(big.data(), big.size()), nullptr);
    EXPECT_EQ(zel::xdecrypt(big.data(), big.size()), nullptr);
    const std::uint8_t* after = zel::xencrypt(plain.data(), plain.size());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(after, after + plain.size()), expected);
}

TEST(RotorCipher, ARepeatedByteEnciphersDifferently) {
    const std::uint8_t key[5] = {9, 8, 7, 6, 5};
    std::vector<std::uint8_t> cipher = encipher(key, std::vector<std::uint8_t>(20, 'a'));
    std::size_t same = 0;
    for (std::size_t i = 1; i < cipher.size(); ++i) same += cipher[i] == cipher[0];
    EXPECT_LT(same, cipher.size() - 1);
}

}  // namespace
