#include "update/Ed25519.h"

#include "platform/Sha.h"
#include "update/Base64.h"

#include <cstring>

namespace qv
{

namespace
{
    //==============================================================================
    // Field arithmetic modulo p = 2^255 - 19: sixteen signed limbs of 16 bits,
    // least significant first. Limbs may leave their range between carries.

    using Fe = std::array<std::int64_t, 16>;
    using Bytes32 = std::array<std::uint8_t, 32>;

    constexpr std::int64_t limbRadix = 65536;

    Fe feFromInt (std::uint32_t value) noexcept
    {
        Fe r {};
        r[0] = value & 0xffff;
        r[1] = value >> 16;
        return r;
    }

    inline void carry (Fe& o) noexcept
    {
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
        {
            o[i] += limbRadix;
            const std::int64_t c = o[i] >> 16;

            if (i < 15)
                o[i + 1] += c - 1;
            else
                o[0] += 38 * (c - 1); // 2^256 = 38 (mod p)

            o[i] -= c * limbRadix;
        }
    }

    Fe add (const Fe& a, const Fe& b) noexcept
    {
        Fe r;
        for (int i = 0; i < 16; ++i)
            r[i] = a[i] + b[i];
        return r;
    }

    Fe sub (const Fe& a, const Fe& b) noexcept
    {
        Fe r;
        for (int i = 0; i < 16; ++i)
            r[i] = a[i] - b[i];
        return r;
    }

    /** Column k of the schoolbook product: the sum of a[i] b[k - i]. */
    inline std::int64_t productColumn (const Fe& a, const Fe& b, int k) noexcept
    {
        std::int64_t sum = 0;
        const int first = k < 16 ? 0 : k - 15;
        const int last = k < 16 ? k : 15;

#pragma GCC unroll 16
        for (int i = first; i <= last; ++i)
            sum += a[(std::size_t) i] * b[(std::size_t) (k - i)];

        return sum;
    }

    Fe mul (const Fe& a, const Fe& b) noexcept
    {
        // Columns 16 to 30 fold onto 0 to 14 times 38, since 2^256 = 38 (mod p).
        Fe r;
#pragma GCC unroll 15
        for (int k = 0; k < 15; ++k)
            r[(std::size_t) k] = productColumn (a, b, k) + 38 * productColumn (a, b, k + 16);

        r[15] = productColumn (a, b, 15);
        carry (r);
        carry (r);
        return r;
    }

    /** Column k of a * a: each cross product once, doubled, plus the middle square. */
    inline std::int64_t squareColumn (const Fe& a, int k) noexcept
    {
        std::int64_t sum = 0;
        const int first = k < 16 ? 0 : k - 15;

#pragma GCC unroll 8
        for (int i = first; i < k - i; ++i)
            sum += a[(std::size_t) i] * a[(std::size_t) (k - i)];

        sum *= 2;

        if ((k & 1) == 0)
            sum += a[(std::size_t) (k / 2)] * a[(std::size_t) (k / 2)];

        return sum;
    }

    /** mul (a, a) with each cross product computed once. */
    Fe square (const Fe& a) noexcept
    {
        Fe r;
#pragma GCC unroll 15
        for (int k = 0; k < 15; ++k)
            r[(std::size_t) k] = squareColumn (a, k) + 38 * squareColumn (a, k + 16);

        r[15] = squareColumn (a, 15);
        carry (r);
        carry (r);
        return r;
    }

    /** a raised to an exponent given as 32 little-endian bytes. */
    Fe power (const Fe& a, const Bytes32& exponent) noexcept
    {
        Fe c = feFromInt (1);

        for (int bit = 255; bit >= 0; --bit)
        {
            c = square (c);

            if ((exponent[(std::size_t) bit / 8] >> (bit & 7)) & 1)
                c = mul (c, a);
        }

        return c;
    }

    /** An exponent of the form 2^k - n with k >= 252, as little-endian bytes. */
    constexpr Bytes32 allOnesExponent (std::uint8_t low, std::uint8_t high) noexcept
    {
        Bytes32 e {};
        for (auto& b : e)
            b = 0xff;
        e[0] = low;
        e[31] = high;
        return e;
    }

    constexpr Bytes32 pMinus2 = allOnesExponent (0xeb, 0x7f);           // 2^255 - 21
    constexpr Bytes32 pMinus5Over8 = allOnesExponent (0xfd, 0x0f);      // 2^252 - 3
    constexpr Bytes32 pMinus1Over4 = allOnesExponent (0xfb, 0x1f);      // 2^253 - 5

    Fe invert (const Fe& a) noexcept { return power (a, pMinus2); }

    /** Constant-time swap of p and q when bit is 1. */
    void conditionalSwap (Fe& p, Fe& q, std::int64_t bit) noexcept
    {
        const std::int64_t mask = ~(bit - 1);

        for (int i = 0; i < 16; ++i)
        {
            const std::int64_t t = mask & (p[i] ^ q[i]);
            p[i] ^= t;
            q[i] ^= t;
        }
    }

    Bytes32 pack (const Fe& n) noexcept
    {
        Fe t = n;
        carry (t);
        carry (t);
        carry (t);

        for (int pass = 0; pass < 2; ++pass)
        {
            Fe m;
            m[0] = t[0] - 0xffed;

            for (int i = 1; i < 15; ++i)
            {
                m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
                m[i - 1] &= 0xffff;
            }

            m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
            m[14] &= 0xffff;
            const std::int64_t borrow = (m[15] >> 16) & 1;
            conditionalSwap (t, m, 1 - borrow); // keep t - p when it did not go below zero
        }

        Bytes32 out;
        for (int i = 0; i < 16; ++i)
        {
            out[(std::size_t) (2 * i)] = (std::uint8_t) (t[i] & 0xff);
            out[(std::size_t) (2 * i + 1)] = (std::uint8_t) ((t[i] >> 8) & 0xff);
        }
        return out;
    }

    /** Takes 32 bytes as limbs, top bit cleared, without reduction. */
    Fe unpack (const std::uint8_t* bytes) noexcept
    {
        Fe r;
        for (int i = 0; i < 16; ++i)
            r[i] = bytes[2 * i] + ((std::int64_t) bytes[2 * i + 1] << 8);
        r[15] &= 0x7fff;
        return r;
    }

    std::uint8_t differenceOf (const std::uint8_t* a, const std::uint8_t* b) noexcept
    {
        std::uint8_t d = 0;
        for (int i = 0; i < 32; ++i)
            d |= (std::uint8_t) (a[i] ^ b[i]);
        return d;
    }

    bool equal (const Fe& a, const Fe& b) noexcept
    {
        const auto pa = pack (a);
        const auto pb = pack (b);
        return differenceOf (pa.data(), pb.data()) == 0;
    }

    int parity (const Fe& a) noexcept
    {
        return pack (a)[0] & 1;
    }

    Fe negate (const Fe& a) noexcept { return sub (Fe {}, a); }

    //==============================================================================
    // Points in extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.

    struct Point
    {
        Fe x, y, z, t;
    };

    struct Curve
    {
        Fe d, d2, sqrtMinusOne;
        Point base;
    };

    /**
        Solves x^2 = (y^2 - 1) / (d y^2 + 1); false when there is no root.
        Which of the two roots comes back is left to the caller to fix.
    */
    bool recoverX (const Fe& y, const Fe& d, const Fe& sqrtMinusOne, Fe& x) noexcept
    {
        const Fe one = feFromInt (1);
        const Fe y2 = square (y);
        const Fe u = sub (y2, one);
        const Fe v = add (mul (y2, d), one);

        const Fe v2 = square (v);
        const Fe v3 = mul (v2, v);
        const Fe v7 = mul (square (v3), v);

        // x = u v^3 (u v^7)^((p - 5) / 8)
        x = mul (mul (u, v3), power (mul (u, v7), pMinus5Over8));

        if (! equal (mul (square (x), v), u))
            x = mul (x, sqrtMinusOne);

        return equal (mul (square (x), v), u);
    }

    Curve makeCurve() noexcept
    {
        Curve c;
        c.d = mul (negate (feFromInt (121665)), invert (feFromInt (121666)));
        c.d2 = add (c.d, c.d);
        c.sqrtMinusOne = power (feFromInt (2), pMinus1Over4);

        Point& b = c.base;
        b.y = mul (feFromInt (4), invert (feFromInt (5)));
        recoverX (b.y, c.d, c.sqrtMinusOne, b.x);

        if (parity (b.x) == 1)
            b.x = negate (b.x);

        b.z = feFromInt (1);
        b.t = mul (b.x, b.y);
        return c;
    }

    const Curve& curve() noexcept
    {
        static const Curve constants = makeCurve();
        return constants;
    }

    Point neutralPoint() noexcept
    {
        return { Fe {}, feFromInt (1), feFromInt (1), Fe {} };
    }

    /** p + q by the unified formula, which also holds for p = q. */
    Point addPoints (const Point& p, const Point& q) noexcept
    {
        const Fe a = mul (sub (p.y, p.x), sub (q.y, q.x));
        const Fe b = mul (add (p.y, p.x), add (q.y, q.x));
        const Fe c = mul (mul (p.t, q.t), curve().d2);
        const Fe zz = mul (p.z, q.z);
        const Fe d = add (zz, zz);

        const Fe e = sub (b, a);
        const Fe f = sub (d, c);
        const Fe g = add (d, c);
        const Fe h = add (b, a);

        return { mul (e, f), mul (h, g), mul (g, f), mul (e, h) };
    }

    /** p + p by the dedicated doubling formula: four squares and four products. */
    Point doublePoint (const Point& p) noexcept
    {
        const Fe a = square (p.x);
        const Fe b = square (p.y);
        const Fe zz = square (p.z);
        const Fe c = add (zz, zz);

        const Fe h = add (a, b);
        const Fe e = sub (h, square (add (p.x, p.y)));
        const Fe g = sub (a, b);
        const Fe f = add (c, g);

        return { mul (e, f), mul (g, h), mul (f, g), mul (e, h) };
    }

    void conditionalSwap (Point& p, Point& q, std::int64_t bit) noexcept
    {
        conditionalSwap (p.x, q.x, bit);
        conditionalSwap (p.y, q.y, bit);
        conditionalSwap (p.z, q.z, bit);
        conditionalSwap (p.t, q.t, bit);
    }

    /** [scalar] point, with the same work for every scalar. */
    Point multiply (Point point, const Bytes32& scalar) noexcept
    {
        Point accumulator = neutralPoint();

        for (int bit = 255; bit >= 0; --bit)
        {
            const std::int64_t b = (scalar[(std::size_t) bit / 8] >> (bit & 7)) & 1;
            conditionalSwap (accumulator, point, b);
            point = addPoints (point, accumulator);
            accumulator = doublePoint (accumulator);
            conditionalSwap (accumulator, point, b);
        }

        return accumulator;
    }

    Bytes32 packPoint (const Point& p) noexcept
    {
        const Fe zInverse = invert (p.z);
        auto out = pack (mul (p.y, zInverse));
        out[31] ^= (std::uint8_t) (parity (mul (p.x, zInverse)) << 7);
        return out;
    }

    /** Decodes a packed point and negates it; false when y gives no x. */
    bool decodeNegated (const std::uint8_t* packed, Point& result) noexcept
    {
        const auto& c = curve();
        Point r;
        r.y = unpack (packed);

        if (! recoverX (r.y, c.d, c.sqrtMinusOne, r.x))
            return false;

        if (parity (r.x) == (packed[31] >> 7))
            r.x = negate (r.x);

        r.z = feFromInt (1);
        r.t = mul (r.x, r.y);
        result = r;
        return true;
    }

    /** True for the eight points whose multiple by the cofactor 8 is the neutral point. A key
        of small order (the all-zero key among them) lets a forger pick R and S that pass
        without any secret, so such keys verify nothing. */
    bool hasSmallOrder (const Point& p) noexcept
    {
        const auto eightfold = doublePoint (doublePoint (doublePoint (p)));
        return equal (eightfold.x, Fe {}) && equal (eightfold.y, eightfold.z);
    }

    //==============================================================================
    // Scalars modulo the group order L = 2^252 + 27742317777372353535851937790883648493.

    constexpr std::uint8_t groupOrder[32] = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10
    };

    /** S < L, both taken as little-endian numbers. */
    bool isBelowGroupOrder (const std::uint8_t* s) noexcept
    {
        for (int i = 31; i >= 0; --i)
        {
            if (s[i] != groupOrder[i])
                return s[i] < groupOrder[i];
        }

        return false;
    }

    /** Reduces 64 little-endian bytes modulo L. */
    Bytes32 reduceModL (const std::uint8_t* wide) noexcept
    {
        std::int64_t x[64];
        for (int i = 0; i < 64; ++i)
            x[i] = wide[i];

        // Fold each upper byte 32 places down: 2^256 = -16 (L - 2^252) (mod L).
        for (int i = 63; i >= 32; --i)
        {
            std::int64_t c = 0;
            int j = i - 32;

            for (; j < i - 12; ++j)
            {
                x[j] += c - 16 * x[i] * groupOrder[j - (i - 32)];
                c = (x[j] + 128) >> 8;
                x[j] -= c * 256;
            }

            x[j] += c;
            x[i] = 0;
        }

        std::int64_t c = 0;

        for (int j = 0; j < 32; ++j)
        {
            x[j] += c - (x[31] >> 4) * groupOrder[j];
            c = x[j] >> 8;
            x[j] &= 255;
        }

        for (int j = 0; j < 32; ++j)
            x[j] -= c * groupOrder[j];

        Bytes32 r;
        for (int i = 0; i < 32; ++i)
        {
            x[i + 1] += x[i] >> 8;
            r[(std::size_t) i] = (std::uint8_t) (x[i] & 255);
        }
        return r;
    }

    /** SHA-512 of R, the key and the message, fed in three pieces. */
    bool hashForChallenge (const std::uint8_t* r, const Ed25519PublicKey& key,
                           const void* message, std::size_t messageSize,
                           std::uint8_t* digest) noexcept
    {
        platform::ShaHasher hasher (platform::ShaKind::sha512);
        return hasher.update (r, 32)
            && hasher.update (key.data(), key.size())
            && hasher.update (message, messageSize)
            && hasher.finish (digest);
    }
} // namespace

bool verifyEd25519 (const void* signature, std::size_t signatureSize,
                    const void* message, std::size_t messageSize,
                    const Ed25519PublicKey& publicKey)
{
    if (signature == nullptr || signatureSize != 64)
        return false;

    if (message == nullptr && messageSize > 0)
        return false;

    const auto* r = static_cast<const std::uint8_t*> (signature);
    const auto* s = r + 32;

    if (! isBelowGroupOrder (s))
        return false;

    Point minusA;

    if (! decodeNegated (publicKey.data(), minusA) || hasSmallOrder (minusA))
        return false;

    std::uint8_t digest[64];

    if (! hashForChallenge (r, publicKey, message, messageSize, digest))
        return false;

    const auto h = reduceModL (digest);

    Bytes32 sBytes;
    std::memcpy (sBytes.data(), s, 32);

    const auto sum = addPoints (multiply (minusA, h), multiply (curve().base, sBytes));
    const auto packed = packPoint (sum);
    return differenceOf (packed.data(), r) == 0;
}

bool parseEd25519PublicKey (const juce::String& text, Ed25519PublicKey& key)
{
    juce::String joined;

    for (auto line : juce::StringArray::fromLines (text))
    {
        line = line.trim();

        if (! line.startsWith ("-----"))
            joined << line;
    }

    juce::MemoryBlock der;

    if (! decodeBase64 (joined, der) || der.getSize() != 44)
        return false;

    static constexpr std::uint8_t header[12] = { 0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00 };
    const auto* bytes = static_cast<const std::uint8_t*> (der.getData());

    if (std::memcmp (bytes, header, sizeof (header)) != 0)
        return false;

    std::memcpy (key.data(), bytes + sizeof (header), key.size());
    return true;
}

} // namespace qv
