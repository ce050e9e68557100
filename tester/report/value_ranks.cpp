/*
 * Finds the keys at given places of the sorted order without sorting or storing the keys. Each of
 * four passes counts the next byte among the keys that start with the bytes already found, then
 * picks the byte in whose count the place falls. The pass must therefore give the same keys each
 * time. FloatKey and FloatOfKey convert between floats and keys that sort alike.
 */
#include "value_ranks.h"

#include <array>
#include <bit>
#include <algorithm>
#include <utility>

namespace vt {

std::vector<std::uint32_t> KeysAtPlaces(const KeyPass& pass, const std::vector<long long>& places)
{
    // Per place: the key's bytes found so far and its place among the keys
    // that share them.
    std::vector<std::uint32_t> prefix(places.size(), 0);
    std::vector<long long> rest(places);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int known = 24 - shift;  // bits found
        // By prefix: a few places, so a short list.
        std::vector<std::pair<std::uint32_t, std::array<long long, 256>>> counts;
        // Places that share a prefix share one table of counts, so the first pass needs just one.
        for (std::uint32_t p : prefix)
            if (std::none_of(counts.begin(), counts.end(), [p](const auto& c) { return c.first == p; }))
                counts.push_back({p, {}});
        pass([&](KeyBlock keys) {
            for (const std::uint32_t key : keys) {
                // Shifting a 32-bit value by 32 is undefined, so the first pass, with no bits
                // known, takes 0.
                const std::uint32_t high = known ? key >> (32 - known) : 0;
                for (auto& [p, c] : counts)
                    if (p == high) {
                        ++c[(key >> shift) & 0xFF];
                        break;
                    }
            }
        });
        for (size_t k = 0; k < places.size(); ++k) {
            const std::array<long long, 256>& c =
                std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == prefix[k]; })->second;
            std::uint32_t byte = 0;
            // With counts 3, 2, 5 and rest 4, byte 0 takes 3 off and leaves 1, which is below 2,
            // so the byte is 1. The 1 left is the place among the keys with the longer prefix.
            while (byte < 255 && rest[k] >= c[byte])
                rest[k] -= c[byte++];
            prefix[k] = prefix[k] << 8 | byte;
        }
    }
    return prefix;
}

std::uint32_t FloatKey(double v)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    // Negative floats grow in bits as they fall in value, so all their bits are flipped; the
    // others get the top bit to sort above them. 1.0 becomes 0xBF800000 and -1.0 becomes
    // 0x407FFFFF.
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

double FloatOfKey(std::uint32_t key)
{
    return std::bit_cast<float>(key & 0x80000000u ? key & 0x7FFFFFFFu : ~key);
}

}  // namespace vt
