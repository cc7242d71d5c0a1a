#include "engine/SourceAudio.h"

#include "engine/SourceReadTables.h"
#include "platform/Assert.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
 #include <immintrin.h>
#endif

// The audio thread's side of a source: band-limited reading of one frame or a block of frames.
// Nothing here allocates, locks or throws.

namespace qv
{
namespace
{
constexpr int margin = SourceLevel::margin;
constexpr int maxHalfWidth = 40;
constexpr float maxSpeed = 32.0f;

// The smallest integer not below a positive x (no library call on older processors).
int ceilPositive (float x) noexcept
{
    const auto whole = (int) x;
    return (float) whole < x ? whole + 1 : whole;
}

// The largest integer not above x, for x well within the 64-bit range.
std::int64_t floorToInt (double x) noexcept
{
    const auto whole = (std::int64_t) x;
    return (double) whole > x ? whole - 1 : whole;
}

// Halves the step until it is below 2 or the levels run out; inlined into the reader.
inline ReadPlan makeReadPlan (double speed, int numLevels) noexcept
{
    double s = std::min (std::abs (speed), (double) maxSpeed);

    if (! (s >= 0.0))
        s = 0.0; // NaN reads as a still record

    ReadPlan plan;

    if (s >= 2.0)
    {
        while (plan.level + 1 < numLevels)
        {
            s *= 0.5;
            ++plan.level;

            if (s < 2.0)
                break;
        }
    }

    plan.step = s;
    plan.bandwidth = (float) ((s > 1.0 ? 1.0 / s : 1.0) * 0.94);
    plan.halfWidth = std::min (ceilPositive (8.0f / plan.bandwidth), maxHalfWidth);
    return plan;
}
} // namespace

ReadPlan planRead (double speed, int numLevels) noexcept
{
    return makeReadPlan (speed, numLevels);
}

namespace
{
// Where the taps of one output frame sit on the level its plan reads.
struct TapWindow
{
    std::int64_t first = 0; ///< frame of the first tap
    float frac = 0.0f;      ///< distance of the read position past its frame
    bool audible = false;   ///< false when every tap lies before the start or past the end
};

inline TapWindow locateTaps (double position, const ReadPlan& plan, std::int64_t length) noexcept
{
    const int h = plan.halfWidth;
    double p = position;

    for (int n = 0; n < plan.level; ++n)
        p *= 0.5;

    // Silence when every tap lies before the start (floor (p) + h < 0) or the first tap lies
    // past the end (floor (p) - h + 1 >= length); tested before the conversion to integer,
    // and false for positions that are not finite.
    TapWindow window;

    if (! (p >= (double) -h && p < (double) (length + h - 1)))
        return window;

    const auto base = floorToInt (p);
    window.frac = (float) (p - (double) base);
    window.first = base - h + 1;
    window.audible = true;

    // With h <= 40 the taps now span first >= -79 to base + h <= length + 78: all inside the
    // zero margins, so no tap needs a bounds test.
    TORNADISK_ASSERT (window.first >= -margin && base + h < length + margin);
    return window;
}

// The weighted sum of one frame's taps on each channel, normalised by the sum of the weights.
// Each sum runs over the taps in order; the block reader below repeats exactly these steps.
inline void sumTaps (const SourceLevel& level, int numChannels, const ReadPlan& plan,
                     const TapWindow& window, float& left, float& right) noexcept
{
    const auto& table = sincKernelTable();
    const int h = plan.halfWidth;
    const float a = plan.bandwidth;
    const int taps = 2 * h;
    float weights[2 * maxHalfWidth];
    float sum = 0.0f;

    for (int t = 0; t < taps; ++t)
    {
        // From d = 8 on, the index stops at the two zeros that end the table: weight 0.
        const float d = std::abs (((float) (t - h + 1) - window.frac) * a);
        const float u = d * (float) tableStepsPerZero;
        const int i = std::min ((int) u, tableStepsPerZero * tableZeros);
        const float weight = table[(size_t) i] + (table[(size_t) i + 1] - table[(size_t) i]) * (u - (float) i);

        weights[t] = weight;
        sum += weight;
    }

    const float norm = sum > 1.0e-6f ? 1.0f / sum : 0.0f;
    const float* x0 = level.audio (0) + window.first;

    if (numChannels > 1)
    {
        const float* x1 = level.audio (1) + window.first;
        float acc0 = 0.0f, acc1 = 0.0f;

        for (int t = 0; t < taps; ++t)
        {
            acc0 += weights[t] * x0[t];
            acc1 += weights[t] * x1[t];
        }

        left = acc0 * norm;
        right = acc1 * norm;
        return;
    }

    float acc = 0.0f;

    for (int t = 0; t < taps; ++t)
        acc += weights[t] * x0[t];

    left = right = acc * norm;
}

//==============================================================================
// The block reader computes up to eight frames that read the same level side by side, one
// frame per vector lane. Every lane goes through the steps of sumTaps in the same order, with
// the same single-precision operations (no fused multiply-adds), so each frame comes out
// bit for bit as read gives it.
constexpr int lanes = 8;

// Eight consecutive output frames. A silent frame (and a lane past the end of the block) has
// no taps; it reads harmlessly at offset 0 and comes out as zero.
struct LaneGroup
{
    alignas (32) float frac[lanes];
    alignas (32) float bandwidth[lanes];
    alignas (32) std::int32_t halfWidth[lanes];
    alignas (32) std::int32_t taps[lanes];      ///< 2 H, or 0 for a silent frame
    alignas (32) std::int32_t offset[lanes];    ///< first tap, from the group's lowest first tap
    alignas (32) std::int32_t level[lanes];     ///< -1 for a silent frame
    int maxTaps = 0;

    void silence (int k) noexcept
    {
        frac[k] = 0.0f;
        bandwidth[k] = 1.0f;
        halfWidth[k] = 1;
        taps[k] = 0;
        offset[k] = 0;
        level[k] = -1;
    }

    bool sameTaps() const noexcept
    {
        return std::all_of (taps + 1, taps + lanes, [this] (std::int32_t n) { return n == taps[0]; });
    }
};

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #define QV_WIDE_READER 1

// The read kernel as pairs of an entry and its rise to the next: pair i holds T[i] and
// T[i + 1] - T[i], so that one 64-bit load fetches both values that a tap interpolates
// between. The rise is the same single-precision difference the reader would compute.
using KernelPairs = std::array<std::uint64_t, 8193>;

const KernelPairs& kernelPairs() noexcept
{
    static const KernelPairs pairs = []
    {
        const auto& table = sincKernelTable();
        KernelPairs p {};

        for (size_t i = 0; i < p.size(); ++i)
        {
            const float rise = table[i + 1] - table[i];
            p[i] = (std::uint64_t) std::bit_cast<std::uint32_t> (table[i])
                 | (std::uint64_t) std::bit_cast<std::uint32_t> (rise) << 32;
        }

        return p;
    }();

    return pairs;
}

// How the lanes fetch their samples for one tap: shuffled out of one, two or four neighbouring
// runs of eight frames when the group's windows start at most 7, 15 or 31 frames apart, else
// gathered. Bit 3 and bit 4 of each lane's offset, moved to the sign, pick the run.
enum class Fetch
{
    near,
    wide,
    quad,
    gather
};

// Eight frames from x, lane k taking frame x[offset[k] % 8].
__attribute__ ((target ("avx2"))) inline __m256 shuffledRun (const float* x, __m256i offset) noexcept
{
    return _mm256_permutevar8x32_ps (_mm256_loadu_ps (x), offset);
}

template <Fetch fetch>
__attribute__ ((target ("avx2"))) inline __m256 fetchTap (const float* x, int t, __m256i offset,
                                                          __m256i bit3, __m256i bit4) noexcept
{
    if constexpr (fetch == Fetch::gather)
        return _mm256_i32gather_ps (x + t, offset, 4);

    const float* at = x + t;

    if constexpr (fetch == Fetch::near)
        return shuffledRun (at, offset);

    const __m256 first = _mm256_blendv_ps (shuffledRun (at, offset), shuffledRun (at + lanes, offset),
                                           _mm256_castsi256_ps (bit3));

    if constexpr (fetch == Fetch::wide)
        return first;

    const __m256 second = _mm256_blendv_ps (shuffledRun (at + 2 * lanes, offset), shuffledRun (at + 3 * lanes, offset),
                                            _mm256_castsi256_ps (bit3));
    return _mm256_blendv_ps (first, second, _mm256_castsi256_ps (bit4));
}

// Lanes with fewer taps than the longest leave their sums alone once their taps are done.
template <bool masked>
__attribute__ ((target ("avx2"))) inline __m256 addWhile (__m256 sum, __m256 term, __m256 live) noexcept
{
    if constexpr (masked)
        return _mm256_blendv_ps (sum, _mm256_add_ps (sum, term), live);
    else
        return _mm256_add_ps (sum, term);
}

// The kernel pairs at eight indexes, split into entries and rises. Eight plain loads and a few
// shuffles cost far less here than the processor's gather instructions. The indexes are taken
// out two at a time; being at most 8192, each fits the low or high half of a 64-bit word.
__attribute__ ((target ("avx2"))) inline __m128 twoPairs (const std::uint64_t* pairs, std::uint64_t twoIndexes) noexcept
{
    const auto* first = (const double*) (pairs + (std::uint32_t) twoIndexes);
    const auto* second = (const double*) (pairs + (twoIndexes >> 32));
    return _mm_castpd_ps (_mm_loadh_pd (_mm_load_sd (first), second));
}

__attribute__ ((target ("avx2"))) inline void lookUpPairs (const std::uint64_t* pairs, __m256i index,
                                                           __m256& entry, __m256& rise) noexcept
{
    const __m128i low = _mm256_castsi256_si128 (index);
    const __m128i high = _mm256_extracti128_si256 (index, 1);
    const __m128 p01 = twoPairs (pairs, (std::uint64_t) _mm_cvtsi128_si64 (low));
    const __m128 p23 = twoPairs (pairs, (std::uint64_t) _mm_extract_epi64 (low, 1));
    const __m128 p45 = twoPairs (pairs, (std::uint64_t) _mm_cvtsi128_si64 (high));
    const __m128 p67 = twoPairs (pairs, (std::uint64_t) _mm_extract_epi64 (high, 1));
    const __m256 lowHalves = _mm256_insertf128_ps (_mm256_castps128_ps256 (p01), p45, 1);
    const __m256 highHalves = _mm256_insertf128_ps (_mm256_castps128_ps256 (p23), p67, 1);
    entry = _mm256_shuffle_ps (lowHalves, highHalves, _MM_SHUFFLE (2, 0, 2, 0));
    rise = _mm256_shuffle_ps (lowHalves, highHalves, _MM_SHUFFLE (3, 1, 3, 1));
}

template <bool masked, Fetch fetch, bool stereo>
__attribute__ ((target ("avx2")))
void sumLaneTaps (const LaneGroup& g, const std::uint64_t* pairs, const float* x0, const float* x1,
                  float* left, float* right) noexcept
{
    const __m256 frac = _mm256_load_ps (g.frac);
    const __m256 a = _mm256_load_ps (g.bandwidth);
    const __m256i taps = _mm256_load_si256 ((const __m256i*) g.taps);
    const __m256i offset = _mm256_load_si256 ((const __m256i*) g.offset);
    const __m256i bit3 = _mm256_slli_epi32 (offset, 28);
    const __m256i bit4 = _mm256_slli_epi32 (offset, 27);
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    const __m256 steps = _mm256_set1_ps ((float) tableStepsPerZero);
    const __m256i lastIndex = _mm256_set1_epi32 (tableStepsPerZero * tableZeros);
    const __m256 one = _mm256_set1_ps (1.0f);

    // (float) (t - h + 1), counted up from 1 - h: small whole numbers, so every step is exact.
    __m256 centre = _mm256_cvtepi32_ps (_mm256_sub_epi32 (_mm256_set1_epi32 (1),
                                                          _mm256_load_si256 ((const __m256i*) g.halfWidth)));
    __m256 sum = _mm256_setzero_ps();
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();

    for (int t = 0; t < g.maxTaps; ++t)
    {
        const __m256 d = _mm256_andnot_ps (signBit, _mm256_mul_ps (_mm256_sub_ps (centre, frac), a));
        const __m256 u = _mm256_mul_ps (d, steps);
        const __m256i i = _mm256_min_epi32 (_mm256_cvttps_epi32 (u), lastIndex);
        __m256 entry, rise;
        lookUpPairs (pairs, i, entry, rise);
        const __m256 weight = _mm256_add_ps (entry, _mm256_mul_ps (rise, _mm256_sub_ps (u, _mm256_cvtepi32_ps (i))));
        const __m256 live = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (taps, _mm256_set1_epi32 (t)));

        sum = addWhile<masked> (sum, weight, live);
        acc0 = addWhile<masked> (acc0, _mm256_mul_ps (weight, fetchTap<fetch> (x0, t, offset, bit3, bit4)), live);

        if constexpr (stereo)
            acc1 = addWhile<masked> (acc1, _mm256_mul_ps (weight, fetchTap<fetch> (x1, t, offset, bit3, bit4)), live);

        centre = _mm256_add_ps (centre, one);
    }

    const __m256 inverse = _mm256_div_ps (one, sum);
    const __m256 norm = _mm256_and_ps (inverse, _mm256_cmp_ps (sum, _mm256_set1_ps (1.0e-6f), _CMP_GT_OQ));
    const __m256 out0 = _mm256_mul_ps (acc0, norm);
    _mm256_storeu_ps (left, out0);
    _mm256_storeu_ps (right, stereo ? _mm256_mul_ps (acc1, norm) : out0);
}

template <bool masked, Fetch fetch>
__attribute__ ((target ("avx2")))
void sumLaneTaps (const LaneGroup& g, const std::uint64_t* pairs, const float* x0, const float* x1, bool stereo,
                  float* left, float* right) noexcept
{
    if (stereo)
        sumLaneTaps<masked, fetch, true> (g, pairs, x0, x1, left, right);
    else
        sumLaneTaps<masked, fetch, false> (g, pairs, x0, x1, left, right);
}

template <bool masked>
__attribute__ ((target ("avx2")))
void sumLaneTaps (const LaneGroup& g, Fetch fetch, const std::uint64_t* pairs, const float* x0, const float* x1,
                  bool stereo, float* left, float* right) noexcept
{
    switch (fetch)
    {
        case Fetch::near:   sumLaneTaps<masked, Fetch::near> (g, pairs, x0, x1, stereo, left, right); break;
        case Fetch::wide:   sumLaneTaps<masked, Fetch::wide> (g, pairs, x0, x1, stereo, left, right); break;
        case Fetch::quad:   sumLaneTaps<masked, Fetch::quad> (g, pairs, x0, x1, stereo, left, right); break;
        case Fetch::gather: sumLaneTaps<masked, Fetch::gather> (g, pairs, x0, x1, stereo, left, right); break;
    }
}

// Reads the frames of a group that all read one level, once their offsets are set: lowest is
// the lowest first tap of the audible frames and spread the distance to the highest.
void sumGroup (const SourceAudio& source, int levelIndex, const LaneGroup& g, std::int64_t lowest,
               std::int64_t spread, bool sameTaps, const std::uint64_t* pairs, float* left, float* right) noexcept
{
    // Every lane's taps lie within the margins (see locateTaps), and so do the runs of up to
    // 16 frames that the shuffling fetches load: they start at most 79 frames past the
    // lowest first tap, which is at most length - 1. Four runs reach 16 frames further, which
    // near the end of the audio can lie beyond the margin.
    const auto& level = source.levels[(size_t) levelIndex];
    const bool roomForFour = lowest + g.maxTaps - 1 + 4 * lanes <= level.length + margin;
    const Fetch fetch = spread < lanes ? Fetch::near
                      : spread < 2 * lanes ? Fetch::wide
                      : spread < 4 * lanes && roomForFour ? Fetch::quad
                                                          : Fetch::gather;
    const float* x0 = level.audio (0) + lowest;
    const float* x1 = source.numChannels > 1 ? level.audio (1) + lowest : x0;

    if (sameTaps)
        sumLaneTaps<false> (g, fetch, pairs, x0, x1, source.numChannels > 1, left, right);
    else
        sumLaneTaps<true> (g, fetch, pairs, x0, x1, source.numChannels > 1, left, right);
}

// Where eight frames have their taps: planRead and locateTaps side by side, in the same
// 64-bit steps (floor (p) is exact here, as it is in floorToInt), and the plan's single-
// precision ones. Fills the lanes of the group and the first tap of every frame (a whole
// number, as a 64-bit float); returns which frames are audible, bit k for frame k.
__attribute__ ((target ("avx2")))
unsigned locateLanes (const SourceAudio& source, const double* positions, const double* speeds,
                      LaneGroup& g, __m256d* first) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d two = _mm256_set1_pd (2.0);
    const __m256d half = _mm256_set1_pd (0.5);
    const __m256i takeLowWords = _mm256_setr_epi32 (0, 2, 4, 6, 1, 3, 5, 7);
    unsigned audibleLanes = 0;

    for (int j = 0; j < 2; ++j)
    {
        // The plan: the step capped at 32 (a speed that is not a number reads as still), then
        // halved with the position down the levels while it is 2 or more.
        __m256d s = _mm256_min_pd (_mm256_set1_pd ((double) maxSpeed),
                                   _mm256_andnot_pd (_mm256_set1_pd (-0.0), _mm256_loadu_pd (speeds + 4 * j)));
        s = _mm256_and_pd (s, _mm256_cmp_pd (s, _mm256_setzero_pd(), _CMP_GE_OQ));
        __m256d p = _mm256_loadu_pd (positions + 4 * j);
        __m256d length = _mm256_set1_pd ((double) source.levels[0].length);
        __m256i level = _mm256_setzero_si256();

        for (int n = 1; n < source.numLevels; ++n)
        {
            const __m256d down = _mm256_cmp_pd (s, two, _CMP_GE_OQ);
            s = _mm256_blendv_pd (s, _mm256_mul_pd (s, half), down);
            p = _mm256_blendv_pd (p, _mm256_mul_pd (p, half), down);
            length = _mm256_blendv_pd (length, _mm256_set1_pd ((double) source.levels[(size_t) n].length), down);
            level = _mm256_sub_epi64 (level, _mm256_castpd_si256 (down));
        }

        const __m256d inverse = _mm256_blendv_pd (one, _mm256_div_pd (one, s), _mm256_cmp_pd (s, one, _CMP_GT_OQ));
        const __m128 a = _mm256_cvtpd_ps (_mm256_mul_pd (inverse, _mm256_set1_pd (0.94)));
        const __m128 reach = _mm_div_ps (_mm_set1_ps (8.0f), a);
        const __m128i whole = _mm_cvttps_epi32 (reach);
        const __m128i rounded = _mm_sub_epi32 (whole, _mm_castps_si128 (_mm_cmplt_ps (_mm_cvtepi32_ps (whole), reach)));
        const __m128i h = _mm_min_epi32 (rounded, _mm_set1_epi32 (maxHalfWidth));
        const __m256d hd = _mm256_cvtepi32_pd (h);

        // Audible unless every tap lies before the start or the first past the end; false for
        // positions that are not numbers.
        const __m256d behind = _mm256_sub_pd (hd, one);
        const __m256d audible = _mm256_and_pd (_mm256_cmp_pd (p, _mm256_sub_pd (_mm256_setzero_pd(), hd), _CMP_GE_OQ),
                                               _mm256_cmp_pd (p, _mm256_add_pd (length, behind), _CMP_LT_OQ));
        audibleLanes |= (unsigned) _mm256_movemask_pd (audible) << (4 * j);

        const __m256d base = _mm256_floor_pd (_mm256_and_pd (p, audible));
        first[j] = _mm256_sub_pd (base, behind);

        const __m128i on = _mm256_castsi256_si128 (_mm256_permutevar8x32_epi32 (_mm256_castpd_si256 (audible), takeLowWords));
        const __m128i levelWords = _mm256_castsi256_si128 (_mm256_permutevar8x32_epi32 (level, takeLowWords));
        _mm_store_ps (g.frac + 4 * j, _mm_and_ps (_mm256_cvtpd_ps (_mm256_sub_pd (p, base)), _mm_castsi128_ps (on)));
        _mm_store_ps (g.bandwidth + 4 * j, _mm_blendv_ps (_mm_set1_ps (1.0f), a, _mm_castsi128_ps (on)));
        _mm_store_si128 ((__m128i*) (g.halfWidth + 4 * j), _mm_blendv_epi8 (_mm_set1_epi32 (1), h, on));
        _mm_store_si128 ((__m128i*) (g.taps + 4 * j), _mm_and_si128 (_mm_slli_epi32 (h, 1), on));
        _mm_store_si128 ((__m128i*) (g.level + 4 * j), _mm_blendv_epi8 (_mm_set1_epi32 (-1), levelWords, on));
    }

    return audibleLanes;
}

// The smallest (largest) of the eight values of a and b, in every lane.
__attribute__ ((target ("avx2"))) inline __m256d smallestOfAll (__m256d a, __m256d b) noexcept
{
    const __m256d m = _mm256_min_pd (a, b);
    const __m256d halves = _mm256_min_pd (m, _mm256_permute2f128_pd (m, m, 1));
    return _mm256_min_pd (halves, _mm256_permute_pd (halves, 5));
}

__attribute__ ((target ("avx2"))) inline __m256d largestOfAll (__m256d a, __m256d b) noexcept
{
    const __m256d m = _mm256_max_pd (a, b);
    const __m256d halves = _mm256_max_pd (m, _mm256_permute2f128_pd (m, m, 1));
    return _mm256_max_pd (halves, _mm256_permute_pd (halves, 5));
}

// All ones in 64-bit lane k where bit k of the lowest four is set.
__attribute__ ((target ("avx2"))) inline __m256d laneMask (unsigned bits) noexcept
{
    const __m256i laneBits = _mm256_setr_epi64x (1, 2, 4, 8);
    const __m256i set = _mm256_and_si256 (_mm256_set1_epi64x ((long long) (bits & 15u)), laneBits);
    return _mm256_castsi256_pd (_mm256_cmpeq_epi64 (set, laneBits));
}

// The same for eight frames that share one plan (a voice's block, or a deck at a steady
// speed), which is quicker: also returns the audible frames' lowest first tap and the
// distance from it to their highest.
struct LaneSpan
{
    unsigned audible = 0;
    std::int64_t lowest = 0;
    std::int64_t spread = 0;
};

__attribute__ ((target ("avx2")))
LaneSpan locateLanesAtOneSpeed (const double* positions, const ReadPlan& plan, std::int64_t length, LaneGroup& g) noexcept
{
    const int h = plan.halfWidth;
    const __m256d lowLimit = _mm256_set1_pd ((double) -h);
    const __m256d highLimit = _mm256_set1_pd ((double) (length + h - 1));
    const __m256d firstBehindBase = _mm256_set1_pd ((double) (h - 1));
    const __m256d half = _mm256_set1_pd (0.5);
    __m256d p[2] = { _mm256_loadu_pd (positions), _mm256_loadu_pd (positions + 4) };
    __m256d first[2];
    __m128 frac[2];
    LaneSpan span;

    for (int j = 0; j < 2; ++j)
    {
        for (int n = 0; n < plan.level; ++n)
            p[j] = _mm256_mul_pd (p[j], half);

        const __m256d audible = _mm256_and_pd (_mm256_cmp_pd (p[j], lowLimit, _CMP_GE_OQ),
                                               _mm256_cmp_pd (p[j], highLimit, _CMP_LT_OQ));
        span.audible |= (unsigned) _mm256_movemask_pd (audible) << (4 * j);

        // Frames that are not audible (or not numbers) take the place of the first audible one
        // below, so that they neither lower the lowest nor raise the highest first tap.
        const __m256d base = _mm256_floor_pd (_mm256_and_pd (p[j], audible));
        frac[j] = _mm256_cvtpd_ps (_mm256_sub_pd (p[j], base));
        first[j] = _mm256_sub_pd (base, firstBehindBase);
    }

    if (span.audible == 0)
        return span;

    const __m256i laneBit = _mm256_setr_epi32 (1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i audible = _mm256_cmpeq_epi32 (_mm256_and_si256 (_mm256_set1_epi32 ((int) span.audible), laneBit), laneBit);
    const int firstAudible = std::countr_zero (span.audible);
    const __m256d fill = _mm256_set1_pd (((const double*) first)[firstAudible]);
    const __m256d lanesLow = _mm256_blendv_pd (fill, first[0], _mm256_castsi256_pd (_mm256_cvtepi32_epi64 (_mm256_castsi256_si128 (audible))));
    const __m256d lanesHigh = _mm256_blendv_pd (fill, first[1], _mm256_castsi256_pd (_mm256_cvtepi32_epi64 (_mm256_extracti128_si256 (audible, 1))));

    const __m256d lowest = smallestOfAll (lanesLow, lanesHigh);
    const __m256d highest = largestOfAll (lanesLow, lanesHigh);

    const double lowestFirst = _mm256_cvtsd_f64 (lowest);
    span.lowest = (std::int64_t) lowestFirst;
    span.spread = (std::int64_t) (_mm256_cvtsd_f64 (highest) - lowestFirst);

    if (span.spread > (std::int64_t { 1 } << 30))
        return span;

    const __m256i offset = _mm256_set_m128i (_mm256_cvttpd_epi32 (_mm256_sub_pd (lanesHigh, lowest)),
                                             _mm256_cvttpd_epi32 (_mm256_sub_pd (lanesLow, lowest)));
    const __m256 audibleFloats = _mm256_castsi256_ps (audible);
    _mm256_store_si256 ((__m256i*) g.offset, _mm256_and_si256 (offset, audible));
    _mm256_store_ps (g.frac, _mm256_and_ps (_mm256_set_m128 (frac[1], frac[0]), audibleFloats));
    _mm256_store_ps (g.bandwidth, _mm256_blendv_ps (_mm256_set1_ps (1.0f), _mm256_set1_ps (plan.bandwidth), audibleFloats));
    _mm256_store_si256 ((__m256i*) g.halfWidth, _mm256_blendv_epi8 (_mm256_set1_epi32 (1), _mm256_set1_epi32 (h), audible));
    _mm256_store_si256 ((__m256i*) g.taps, _mm256_and_si256 (_mm256_set1_epi32 (2 * h), audible));
    g.maxTaps = 2 * h;
    return span;
}

// Reads the frames of one level (bit k of lanesOnLevel for frame k; the group's other lanes
// are silent) into all eight outputs.
__attribute__ ((target ("avx2")))
void readLevel (const SourceAudio& source, int levelIndex, LaneGroup& g, const __m256d* first,
                unsigned lanesOnLevel, const double* positions, const double* speeds,
                const std::uint64_t* pairs, float* left, float* right) noexcept
{
    // The other frames stand in for the first one here, so that they neither lower the lowest
    // nor raise the highest first tap.
    const __m256d fill = _mm256_set1_pd (((const double*) first)[std::countr_zero (lanesOnLevel)]);
    const __m256d low = _mm256_blendv_pd (fill, first[0], laneMask (lanesOnLevel));
    const __m256d high = _mm256_blendv_pd (fill, first[1], laneMask (lanesOnLevel >> 4));

    const __m256d lowest = smallestOfAll (low, high);
    const __m256d highest = largestOfAll (low, high);

    const double lowestFirst = _mm256_cvtsd_f64 (lowest);
    const double spread = _mm256_cvtsd_f64 (highest) - lowestFirst;

    if (spread > (double) (1 << 30))
    {
        // Frames too far apart for 32-bit offsets: one at a time.
        for (int k = 0; k < lanes; ++k)
        {
            left[k] = right[k] = 0.0f;

            if ((lanesOnLevel >> k) & 1u)
                source.read (positions[k], speeds[k], left[k], right[k]);
        }

        return;
    }

    const __m256i offset = _mm256_set_m128i (_mm256_cvttpd_epi32 (_mm256_sub_pd (high, lowest)),
                                             _mm256_cvttpd_epi32 (_mm256_sub_pd (low, lowest)));
    const __m256i taps = _mm256_load_si256 ((const __m256i*) g.taps);
    _mm256_store_si256 ((__m256i*) g.offset, _mm256_and_si256 (offset, _mm256_cmpgt_epi32 (taps, _mm256_setzero_si256())));
    g.maxTaps = *std::max_element (g.taps, g.taps + lanes);

    sumGroup (source, levelIndex, g, (std::int64_t) lowestFirst, (std::int64_t) spread, g.sameTaps(),
              pairs, left, right);
}

// Reads eight frames. When they read more than one level (the speed crossing a level's
// threshold), each level is read in a pass of its own with the other frames silenced.
__attribute__ ((target ("avx2")))
void readEight (const SourceAudio& source, const double* positions, const double* speeds,
                const std::uint64_t* pairs, float* left, float* right) noexcept
{
    LaneGroup g;
    __m256d first[2];
    const unsigned audible = locateLanes (source, positions, speeds, g, first);
    unsigned levelsRead = 0;

    for (int k = 0; k < lanes; ++k)
        if ((audible >> k) & 1u)
            levelsRead |= 1u << g.level[k];

    if (levelsRead == 0)
    {
        std::fill_n (left, lanes, 0.0f);
        std::fill_n (right, lanes, 0.0f);
        return;
    }

    if ((levelsRead & (levelsRead - 1)) == 0)
    {
        readLevel (source, std::countr_zero (levelsRead), g, first, audible, positions, speeds, pairs, left, right);
        return;
    }

    for (unsigned rest = levelsRead; rest != 0; rest &= rest - 1)
    {
        const int levelIndex = std::countr_zero (rest);
        LaneGroup one = g;
        unsigned lanesOnLevel = 0;

        for (int k = 0; k < lanes; ++k)
        {
            if (g.level[k] == levelIndex)
                lanesOnLevel |= 1u << k;
            else
                one.silence (k);
        }

        alignas (32) float oneLeft[lanes];
        alignas (32) float oneRight[lanes];
        readLevel (source, levelIndex, one, first, lanesOnLevel, positions, speeds, pairs, oneLeft, oneRight);

        for (int k = 0; k < lanes; ++k)
        {
            if ((lanesOnLevel >> k) & 1u)
            {
                left[k] = oneLeft[k];
                right[k] = oneRight[k];
            }
            else if (g.level[k] < 0)
            {
                left[k] = right[k] = 0.0f;
            }
        }
    }
}

bool hasWideReader() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

// Decided once, while the program starts.
const bool wideReader = hasWideReader();
#endif
} // namespace

void prepareReadTables() noexcept
{
    sincKernelTable();
   #if QV_WIDE_READER
    kernelPairs();
   #endif
}

void SourceAudio::read (double position, double speed, float& left, float& right) const noexcept
{
    left = right = 0.0f;

    if (numLevels < 1)
        return;

    const auto plan = makeReadPlan (speed, numLevels);
    const auto& level = levels[(size_t) plan.level];
    const auto window = locateTaps (position, plan, level.length);

    if (window.audible)
        sumTaps (level, numChannels, plan, window, left, right);
}

void SourceAudio::readBlock (const double* positions, const double* speeds, int count,
                             float* left, float* right) const noexcept
{
   #if QV_WIDE_READER
    if (wideReader && numLevels >= 1)
    {
        const std::uint64_t* pairs = kernelPairs().data();
        int k = 0;

        ReadPlan plan;
        double plannedSpeed = 0.0;
        bool planned = false;

        for (; k + lanes <= count; k += lanes)
        {
            const double speed = speeds[k];

            if (std::all_of (speeds + k + 1, speeds + k + lanes, [speed] (double v) { return v == speed; }))
            {
                if (! (planned && speed == plannedSpeed))
                {
                    plan = makeReadPlan (speed, numLevels);
                    plannedSpeed = speed;
                    planned = true;
                }

                LaneGroup group;
                const auto span = locateLanesAtOneSpeed (positions + k, plan, levels[(size_t) plan.level].length, group);

                if (span.audible == 0)
                {
                    std::fill_n (left + k, lanes, 0.0f);
                    std::fill_n (right + k, lanes, 0.0f);
                    continue;
                }

                if (span.spread <= (std::int64_t { 1 } << 30))
                {
                    sumGroup (*this, plan.level, group, span.lowest, span.spread, span.audible == 0xffu,
                              pairs, left + k, right + k);
                    continue;
                }
            }

            readEight (*this, positions + k, speeds + k, pairs, left + k, right + k);
        }

        if (k < count)
        {
            // The last few frames, with silent ones (at a position that is not a number) after them.
            const int n = count - k;
            double restPositions[lanes], restSpeeds[lanes];
            float restLeft[lanes], restRight[lanes];
            std::fill_n (std::copy_n (positions + k, n, restPositions), lanes - n, std::numeric_limits<double>::quiet_NaN());
            std::fill_n (std::copy_n (speeds + k, n, restSpeeds), lanes - n, 0.0);
            readEight (*this, restPositions, restSpeeds, pairs, restLeft, restRight);
            std::copy_n (restLeft, n, left + k);
            std::copy_n (restRight, n, right + k);
        }

        return;
    }
   #endif

    for (int k = 0; k < count; ++k)
        read (positions[k], speeds[k], left[k], right[k]);
}

} // namespace qv
