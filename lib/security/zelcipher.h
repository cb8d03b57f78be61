// The rotor cipher of the internet user table: five byte wheels set from a
// record's five key bytes and stepped like an odometer after every byte.
// The five base wheels are this installation's own and live in zelcipher.cpp
// alone, so every reader and writer of security/internet.I shares them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zel {

inline constexpr std::size_t kWheelCount = 5;
inline constexpr std::size_t kWheelSize = 256;
inline constexpr std::size_t kCipherMax = 2048;  // longest text one call takes

using Wheel = std::array<std::uint8_t, kWheelSize>;

// One cipher state: the working wheels and their step counters. Enciphering
// and deciphering a record both start from set() with the record's key and
// carry the wheels on from field to field.
class Rotor {
public:
    // Copies the base wheels, checks them and turns each until its first byte
    // is its key byte modulo 255. Returns 0, or -1 with errno 1..5 when that
    // base wheel is not a permutation, 6 when the identity table is broken.
    int set(const std::uint8_t key[kWheelCount]);

    // Enciphers (deciphers) in into out, which must be at least as long.
    // Returns false, turning no wheel, when in is longer than kCipherMax.
    bool encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    bool decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

    // One odometer step: wheel 1 always, each further wheel when the one
    // before has made a full turn.
    void rotate();
    // Turns a wheel (0..4) forward by one: the last byte goes to the front.
    void click_forward(std::size_t wheel);
    // The position of byte b on a wheel (0..4).
    std::size_t find_spot(std::size_t wheel, std::uint8_t b) const;

    const Wheel& wheel(std::size_t n) const { return wheels_[n]; }

private:
    std::array<Wheel, kWheelCount> wheels_{};
    std::array<unsigned, kWheelCount> steps_{};
};

// The process-wide cipher with the classic call shapes.
// wheel_set: 0, or -1 with errno 1..6 (see Rotor::set).
int wheel_set(int k1, int k2, int k3, int k4, int k5);
// The enciphered (deciphered) bytes in a static 2048-byte buffer that the
// next call of the same routine overwrites, not NUL-terminated; nullptr when
// length exceeds 2048 (no wheel turns then).
const std::uint8_t* xencrypt(const void* bytes, std::size_t length);
const std::uint8_t* xdecrypt(const void* bytes, std::size_t length);
void wheel_rotate();
int click_forward(int wheel);                      // wheel 1..5
int find_spot(int wheel, std::uint8_t byte);      // wheel 1..5

}  // namespace zel
