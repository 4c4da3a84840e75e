// Rows of the single-precision rules: vector twins against the scalar rule,
// bit for bit on every compiled target, and the rule itself at the values
// where rounding and limits decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imageup/fused_rows.h"
#include "simd_targets.h"

namespace {

// Draws through int32_t because the standard distribution isn't defined for 8-bit types, then
// narrows; int32_t holds the whole range of the 8- and 16-bit samples used here. Every call
// advances the caller's generator, so the order of calls decides the rows a test sees.
template <class T>
std::vector<T> randomRow(std::mt19937& gen, int32_t count) {
    std::uniform_int_distribution<int32_t> dist(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    std::vector<T> row(count);
    for (auto& v : row) {
        v = static_cast<T>(dist(gen));
    }
    return row;
}

// The rule forms a x sample + b, rounds it and limits it. With {0.5, 0.5} a sample of 2 gives 1.5,
// a half to round; with the first pair 255 gives about 65536, one past the uint16_t limit.
struct Coefficients {
    float a, b;
};

// Scales of the stage's quantisations, and ones whose products land on halves
// or leave the range; the last two make infinite and undefined values.
const Coefficients kCoefficients[] = {
    {1.0f / (1.0f / 32768.0f * 127.5f), 32768.0f - 32768.0f},
    {1.0f / (1.0f / 32768.0f * 127.5f), -32768.0f},
    {32767.0f / 32768.0f, 32767.0f - 32767.0f},
    {0.5f, 0.5f},
    {1.5f, -0.5f},
    {-3.0f, 100.25f},
    {0.0f, 0.49999997f},
    {std::numeric_limits<float>::infinity(), 0.0f},
    {0.0f, std::numeric_limits<float>::quiet_NaN()},
    // The shipped colour quantisation (scale 1/32767, zero point 32767 or none).
    {1.0f / (static_cast<float>(1.0 / 32767.0) * 127.5f), 32767.0f - 1.0f / static_cast<float>(1.0 / 32767.0)},
    {1.0f / (static_cast<float>(1.0 / 32767.0) * 127.5f), -1.0f / static_cast<float>(1.0 / 32767.0)},
    // Slopes below one: flat runs at both ends and inside.
    {0.01f, 2.7f},
    {0.3f, -20.2f},
    // A steep defocus: limited at both ends.
    {8.0f / 255.0f * 32768.0f, 32768.0f - 8.0f * 80.0f / 255.0f * 32768.0f},
};

// Takes the scalar row's output as the reference and compares the vector row with it on each
// target, for every count and coefficient pair. Both get the limits of Out, so results past the
// output type end at its range instead of wrapping.
template <class In, class Out>
void checkQuantise(void (*row)(const In*, Out*, int32_t, float, float, float, float),
                   void (*rowC)(const In*, Out*, int32_t, float, float, float, float)) {
    std::mt19937 gen(sizeof(In) * 13 + sizeof(Out));
    const float lo = static_cast<float>(std::numeric_limits<Out>::min());
    const float hi = static_cast<float>(std::numeric_limits<Out>::max());
    for (const int32_t count : {1, 3, 7, 8, 9, 31, 100, 1541}) {
        const std::vector<In> in = randomRow<In>(gen, count);
        for (const Coefficients& c : kCoefficients) {
            std::vector<Out> expected(count);
            rowC(in.data(), expected.data(), count, c.a, c.b, lo, hi);
            forEachSimdTarget([&](const std::string& target) {
                std::vector<Out> out(count);
                row(in.data(), out.data(), count, c.a, c.b, lo, hi);
                EXPECT_EQ(out, expected) << target << " count " << count << " a " << c.a << " b " << c.b;
            });
        }
    }
}

// Byte rows through their plan: a row of every byte value and random ones, at
// odd lengths from an odd start, against the rule.
template <class Out>
void checkBytes(void (*row)(const uint8_t*, Out*, int32_t, const imgup::FusedPlan&),
                void (*rowC)(const uint8_t*, Out*, int32_t, float, float, float, float), const Coefficients& c) {
    std::mt19937 gen(sizeof(Out) * 7 + 1);
    const bool isSigned = std::numeric_limits<Out>::is_signed;
    const float lo = static_cast<float>(std::numeric_limits<Out>::min());
    const float hi = static_cast<float>(std::numeric_limits<Out>::max());
    const imgup::FusedPlan rule = imgup::planFused(c.a, c.b, lo, hi, 0, 255, isSigned);
    std::vector<uint8_t> every(257);
    for (int32_t v = 0; v < 256; ++v) {
        every[v + 1] = static_cast<uint8_t>(v);
    }
    for (const int32_t count : {1, 7, 9, 31, 256, 1541}) {
        const std::vector<uint8_t> in = count == 256 ? every : randomRow<uint8_t>(gen, count + 1);
        std::vector<Out> expected(count);
        rowC(in.data() + 1, expected.data(), count, c.a, c.b, lo, hi);
        forEachSimdTarget([&](const std::string& target) {
            std::vector<Out> out(count);
            row(in.data() + 1, out.data(), count, rule);
            EXPECT_EQ(out, expected) << target << " count " << count << " a " << c.a << " b " << c.b;
        });
    }
}

TEST(FusedRows, ByteRowsFollowTheirPlanToTheRuleOnEveryTarget) {
    for (const Coefficients& c : kCoefficients) {
        checkBytes<uint16_t>(imgup::quantiseRowU8ToU16, imgup::quantiseRowU8ToU16C, c);
        checkBytes<int16_t>(imgup::quantiseRowU8ToS16, imgup::quantiseRowU8ToS16C, c);
    }
}

// The plan takes the shorter computation exactly where it gives the rule's
// samples: the stage's colour quantisations on both platforms (127 x a lands
// on a half, away from zero), a defocus scale and the merge's standard rule
// on both platforms do; a half added to 0.49999997 rounding up to 1, sums
// beyond 32 bits, non-numbers and limits narrower than the output type do not.
// The merge's standard rule leaves every sample as it is; a rule that does so
// for bytes into 16 bits leaves them too, one that adds 1 does not.
// Byte steps are planned for bytes where the rule is a rounded line between
// runs of its first and last samples (limits or flat): the stage's colour on
// both platforms and at both scales (1/32768 takes 255 past the type's
// range), defocus scales (a steep one limited at both ends), small slopes,
// limits inside the type's range, a constant, and the step an infinite slope
// makes (0 x inf is not a number: the lower limit); not for other inputs, nor
// where a tie of a negative value goes otherwise than the steps' (0.3 x 9 -
// 20.2 is -17.5 to 7 digits) or the rule falls.
TEST(FusedRows, PlanTakesTheShortcutOnlyWhereItIsExact) {
    const float s = 1.0f / 32768.0f;
    const float standard = static_cast<float>(1.0 / 32767.0);
    const struct {
        Coefficients c;
        bool isSigned;
        float lo;
        int32_t inLo, inHi;
        bool shortcut, identity, bytes;
    } kCases[] = {
        {{1.0f / (s * 127.5f), 32768.0f - 1.0f / s}, false, 0.0f, 0, 255, true, false, true},
        {{1.0f / (s * 127.5f), -1.0f / s}, true, -32768.0f, 0, 255, true, false, true},
        {{1.0f / (standard * 127.5f), 32767.0f - 1.0f / standard}, false, 0.0f, 0, 255, true, false, true},
        {{1.0f / (standard * 127.5f), -1.0f / standard}, true, -32768.0f, 0, 255, true, false, true},
        {{0.375f / 255.0f / s, 32768.0f - 0.375f * 80.0f / 255.0f / s}, false, 0.0f, 0, 255, true, false, true},
        {{8.0f / 255.0f / s, 32768.0f - 8.0f * 80.0f / 255.0f / s}, false, 0.0f, 0, 255, true, false, true},
        {{8.0f / 255.0f / s, -8.0f * 80.0f / 255.0f / s}, true, -32768.0f, 0, 255, true, false, true},
        {{8.0f / 255.0f / s, 32768.0f - 8.0f * 80.0f / 255.0f / s}, false, 1000.0f, 0, 255, false, false, true},
        {{0.01f, 2.7f}, false, 0.0f, 0, 255, true, false, true},
        {{0.3f, -20.2f}, false, 0.0f, 0, 255, true, false, true},
        {{0.3f, -20.2f}, true, -32768.0f, 0, 255, true, false, false},
        {{-3.0f, 100.25f}, true, -32768.0f, 0, 255, true, false, false},
        {{static_cast<float>(1.0 / 32767.0 * 32767.0), -standard * 32767.0f * 32767.0f + 32767.0f}, false, 0.0f, 0,
         65535, true, true, false},
        {{static_cast<float>(1.0 / 32767.0 * 32767.0), 0.0f}, true, -32768.0f, -32768, 32767, true, true, false},
        {{1.0f, 0.0f}, false, 0.0f, 0, 255, true, true, true},
        {{1.0f, 1.0f}, true, -32768.0f, -32768, 32767, true, false, false},
        {{0.0f, 0.49999997f}, false, 0.0f, 0, 255, false, false, true},
        {{0.0f, 0.49999997f}, true, -32768.0f, -32768, 32767, false, false, false},
        {{1.0f, 5.0e9f}, false, 0.0f, 0, 255, false, false, true},
        {{std::numeric_limits<float>::infinity(), 0.0f}, true, -32768.0f, 0, 255, false, false, true},
        {{0.0f, std::numeric_limits<float>::quiet_NaN()}, false, 0.0f, 0, 65535, false, false, false},
        {{1.0f / (s * 127.5f), -1.0f / s}, true, -32767.0f, 0, 255, false, false, true},
    };
    for (const auto& k : kCases) {
        const float hi = k.isSigned ? 32767.0f : 65535.0f;
        const imgup::FusedPlan plan = imgup::planFused(k.c.a, k.c.b, k.lo, hi, k.inLo, k.inHi, k.isSigned);
        EXPECT_EQ(plan.shortcut, k.shortcut) << "a " << k.c.a << " b " << k.c.b << " signed " << k.isSigned << " lo "
                                             << k.lo << " inputs " << k.inLo << ".." << k.inHi;
        EXPECT_EQ(plan.identity, k.identity) << "a " << k.c.a << " b " << k.c.b << " signed " << k.isSigned;
        EXPECT_EQ(plan.bytes.exact, k.bytes) << "a " << k.c.a << " b " << k.c.b << " signed " << k.isSigned;
        for (int32_t x = 0; x < 256 && plan.bytes.exact; ++x) {
            const int32_t rule = imgup::fusedQuantise(static_cast<float>(x), k.c.a, k.c.b, k.lo, hi);
            ASSERT_EQ(imgup::byteStepsSample(x, plan.bytes), static_cast<uint16_t>(rule)) << "x " << x;
        }
    }
}

// A kept plan is the plan of the rule asked for, through changes of each
// coefficient, of the limits and of the output's signedness, and back.
TEST(FusedRows, KeptPlanFollowsTheRuleAskedFor) {
    const struct {
        Coefficients c;
        float lo, hi;
        bool isSigned;
    } kRules[] = {
        {{0.3f, -20.2f}, 0.0f, 65535.0f, false},        {{0.3f, -20.2f}, -32768.0f, 32767.0f, true},
        {{0.3f, -20.2f}, -32768.0f, 32767.0f, false},   {{0.3f, -20.2f}, 0.0f, 32767.0f, false},
        {{257.0f, -20.2f}, 0.0f, 32767.0f, false},      {{257.0f, 0.5f}, 0.0f, 32767.0f, false},
        {{0.3f, -20.2f}, 0.0f, 65535.0f, false},
    };
    imgup::KeptPlan kept;
    for (const auto& k : kRules) {
        const imgup::FusedPlan expected = imgup::planFused(k.c.a, k.c.b, k.lo, k.hi, 0, 255, k.isSigned);
        const imgup::FusedPlan& plan = kept.get(k.c.a, k.c.b, k.lo, k.hi, k.isSigned);
        EXPECT_TRUE(plan.sameRule(expected)) << "a " << k.c.a << " b " << k.c.b;
        EXPECT_EQ(plan.shortcut, expected.shortcut) << "a " << k.c.a << " b " << k.c.b;
        EXPECT_EQ(plan.bytes.exact, expected.bytes.exact) << "a " << k.c.a << " b " << k.c.b;
        for (int32_t x = 0; x < 256; ++x) {
            ASSERT_EQ(imgup::byteStepsSample(x, plan.bytes), imgup::byteStepsSample(x, expected.bytes))
                << "a " << k.c.a << " b " << k.c.b << " signed " << k.isSigned << " x " << x;
        }
    }
}

TEST(FusedRows, QuantiseRowsMatchTheRuleOnEveryTarget) {
    checkQuantise<uint16_t, uint16_t>(imgup::quantiseRowU16, imgup::quantiseRowU16C);
    checkQuantise<int16_t, int16_t>(imgup::quantiseRowS16, imgup::quantiseRowS16C);
}

// 16-bit rows through their plan over every sample: a row holding each
// sample once, from an odd start, and random rows of odd lengths, against the
// rule. The standard quantisation into itself (identity) and into the
// network's input quantisation of each signedness are among the coefficients;
// the table's own keep the plans of both kinds, with and without the shortcut.
template <class T>
void checkPlannedQuantise(void (*row)(const T*, T*, int32_t, const imgup::FusedPlan&),
                          void (*rowC)(const T*, T*, int32_t, float, float, float, float)) {
    constexpr int32_t kLo = std::numeric_limits<T>::min();
    constexpr int32_t kHi = std::numeric_limits<T>::max();
    constexpr bool kSigned = std::numeric_limits<T>::is_signed;
    const float lo = static_cast<float>(kLo);
    const float hi = static_cast<float>(kHi);
    const float standard = static_cast<float>(1.0 / 32767.0);
    std::vector<Coefficients> coefficients(std::begin(kCoefficients), std::end(kCoefficients));
    coefficients.push_back({standard / standard, kSigned ? 0.0f : 32767.0f - (standard * 32767.0f) / standard});
    coefficients.push_back({standard / static_cast<float>(1.0 / 32768.0),
                            kSigned ? 0.0f : 32768.0f - (standard * 32767.0f) / static_cast<float>(1.0 / 32768.0)});
    std::mt19937 gen(sizeof(T) * 29 + 3);
    std::vector<T> every(kHi - kLo + 2);
    for (int32_t v = kLo; v <= kHi; ++v) {
        every[v - kLo + 1] = static_cast<T>(v);
    }
    bool shortcuts[2] = {false, false};
    for (const Coefficients& c : coefficients) {
        const imgup::FusedPlan rule = imgup::planFused(c.a, c.b, lo, hi, kLo, kHi, kSigned);
        shortcuts[rule.shortcut ? 1 : 0] = true;
        for (const int32_t count : {1, 7, 9, 31, 1541, kHi - kLo + 1}) {
            const std::vector<T> in = count == kHi - kLo + 1 ? every : randomRow<T>(gen, count + 1);
            std::vector<T> expected(count);
            rowC(in.data() + 1, expected.data(), count, c.a, c.b, lo, hi);
            forEachSimdTarget([&](const std::string& target) {
                std::vector<T> out(count);
                row(in.data() + 1, out.data(), count, rule);
                EXPECT_EQ(out, expected) << target << " count " << count << " a " << c.a << " b " << c.b;
            });
        }
    }
    EXPECT_TRUE(shortcuts[0] && shortcuts[1]) << "coefficients with and without the shortcut";
}

TEST(FusedRows, PlannedQuantiseRowsMatchTheRuleOnEveryTarget) {
    checkPlannedQuantise<uint16_t>(imgup::quantiseRowU16, imgup::quantiseRowU16C);
    checkPlannedQuantise<int16_t>(imgup::quantiseRowS16, imgup::quantiseRowS16C);
}

// Input and output are one buffer here, so a pass that stored results before loading the samples
// they cover would read its own output. The reference comes from separate buffers.
TEST(FusedRows, QuantiseInPlace) {
    std::mt19937 gen(5);
    const std::vector<int16_t> in = randomRow<int16_t>(gen, 77);
    std::vector<int16_t> expected(in.size());
    imgup::quantiseRowS16C(in.data(), expected.data(), 77, 0.75f, 3.0f, -32768.0f, 32767.0f);
    forEachSimdTarget([&](const std::string& target) {
        std::vector<int16_t> row = in;
        imgup::quantiseRowS16(row.data(), row.data(), 77, 0.75f, 3.0f, -32768.0f, 32767.0f);
        EXPECT_EQ(row, expected) << target;
    });
}

TEST(FusedRows, RuleRoundsHalvesAwayFromZeroAfterOneRounding) {
    // 0.5 and -0.5 tell this rounding from half-to-even, which would give 0 for both; 1.5 gives 2
    // under either.
    EXPECT_EQ(imgup::fusedQuantise(1.0f, 0.5f, 0.0f, -10.0f, 10.0f), 1);
    EXPECT_EQ(imgup::fusedQuantise(-1.0f, 0.5f, 0.0f, -10.0f, 10.0f), -1);
    EXPECT_EQ(imgup::fusedQuantise(3.0f, 0.5f, 0.0f, -10.0f, 10.0f), 2);
    // 0.1f x 10 is 1.0000000149 exactly; fused, the sum with -1 keeps that
    // excess, where a rounded product would give exactly 0.
    const float tenth = 0.1f;
    // Floats just above 1 are about 1.19e-7 apart, so the product's excess of 1.49e-8 would vanish
    // if it were rounded before the sum.
    EXPECT_GT(std::fma(10.0f, tenth, -1.0f), 0.0f);
    EXPECT_EQ(imgup::fusedQuantise(10.0f, tenth, -1.0f, -10.0f, 10.0f), 0);
    // Limits, and a non-number at the lower limit.
    EXPECT_EQ(imgup::fusedQuantise(255.0f, 1000.0f, 0.0f, 0.0f, 65535.0f), 65535);
    // Zero times infinity is NaN, which fails every ordered comparison, so the result hangs on how
    // the limits are applied; this pins it to the lower one.
    EXPECT_EQ(imgup::fusedQuantise(0.0f, std::numeric_limits<float>::infinity(), 0.0f, -5.0f, 5.0f), -5);
}

template <class T>
using MergeRow = void (*)(const T*, const T*, const uint8_t*, T*, int32_t, const imgup::FusedPlan&);

// The merge's plan of (a, b) over all samples, with the samples' range as limits.
template <class T>
imgup::FusedPlan mergePlan(float a, float b) {
    const int32_t lo = std::numeric_limits<T>::min();
    const int32_t hi = std::numeric_limits<T>::max();
    return imgup::planFused(a, b, static_cast<float>(lo), static_cast<float>(hi), lo, hi,
                            std::numeric_limits<T>::is_signed);
}

// Both vector paths, the planned one and the rule's, against the scalar rule.
template <class T>
void checkMerge(MergeRow<T> row, void (*rowC)(const T*, const T*, const uint8_t*, T*, int32_t, float, float),
                float a, float b) {
    std::mt19937 gen(sizeof(T) + 101);
    const imgup::FusedPlan planned = mergePlan<T>(a, b);
    const imgup::FusedPlan ruleOnly{planned.a, planned.b, planned.lo, planned.hi, false};
    for (const int32_t count : {1, 5, 8, 13, 24, 63, 999}) {
        const std::vector<T> acc = randomRow<T>(gen, count);
        const std::vector<T> full = randomRow<T>(gen, count);
        // Random weights, and runs of 255, 0 and random weights of lengths
        // that put whole vectors and their edges into each kind.
        std::vector<uint8_t> runs(count);
        const int32_t lengths[] = {5, 8, 11, 16, 24, 3};
        for (int32_t k = 0, run = 0; k < count; ++run) {
            for (int32_t end = std::min(count, k + lengths[run % 6]); k < end; ++k) {
                runs[k] = run % 3 == 0 ? 255 : (run % 3 == 1 ? 0 : static_cast<uint8_t>(gen()));
            }
        }
        for (const std::vector<uint8_t>& weight : {randomRow<uint8_t>(gen, count), runs}) {
            std::vector<T> expected(count);
            rowC(acc.data(), full.data(), weight.data(), expected.data(), count, a, b);
            for (const imgup::FusedPlan& plan : {planned, ruleOnly}) {
                forEachSimdTarget([&](const std::string& target) {
                    std::vector<T> out = acc;  // in place, as the merge runs
                    row(out.data(), full.data(), weight.data(), out.data(), count, plan);
                    EXPECT_EQ(out, expected) << target << " count " << count << " shortcut " << plan.shortcut;
                });
            }
        }
    }
}

TEST(FusedRows, WeightsSpreadOverTheChannelsOnEveryTarget) {
    std::mt19937 gen(23);
    for (const int32_t pixels : {0, 1, 5, 15, 16, 17, 33, 64, 1940, 1941}) {
        const std::vector<uint8_t> mask = randomRow<uint8_t>(gen, pixels + 1);
        // The last byte lies past the 3 x pixels outputs. Both buffers start with 0x5A there, so a
        // vector pass that writes beyond its row shows up in the comparison.
        std::vector<uint8_t> expected(3 * static_cast<size_t>(pixels) + 1, 0x5A);
        imgup::spreadWeightsRowC(mask.data() + 1, expected.data(), pixels);
        for (int32_t x = 0; x < pixels; ++x) {
            // Ties the scalar rule to the mask before it serves as the reference: for x = 4,
            // output byte 14, the last of that pixel's three, must equal mask[5], as the row
            // starts at mask[1].
            ASSERT_EQ(expected[3 * x + 2], mask[x + 1]) << x;
        }
        forEachSimdTarget([&](const std::string& target) {
            std::vector<uint8_t> out(expected.size(), 0x5A);
            imgup::spreadWeightsRow(mask.data() + 1, out.data(), pixels);
            EXPECT_EQ(out, expected) << target << " pixels " << pixels;
        });
    }
}

TEST(FusedRows, MergeGroupRowsMatchTheRuleOnEveryTarget) {
    const float s = 1.0f / 32768.0f;
    checkMerge<uint16_t>(imgup::mergeGroupRowU16, imgup::mergeGroupRowU16C, s * 32767.0f,
                         -s * 32768.0f * 32767.0f + 32767.0f);
    checkMerge<int16_t>(imgup::mergeGroupRowS16, imgup::mergeGroupRowS16C, s * 32767.0f, 0.0f);
    checkMerge<uint16_t>(imgup::mergeGroupRowU16, imgup::mergeGroupRowU16C, 1.7f, -9000.0f);
    checkMerge<int16_t>(imgup::mergeGroupRowS16, imgup::mergeGroupRowS16C, -0.9f, 0.0f);
    checkMerge<uint16_t>(imgup::mergeGroupRowU16, imgup::mergeGroupRowU16C, 0.0f, 0.49999997f);
}

// Every blend sum the merge can form: with a = 1 and b = 0 the network sample
// passes unchanged, so w x full + (255 - w) x acc runs over all weights and
// the sample range's ends (the single-precision division must truncate to
// the integer quotient everywhere).
template <class T>
void checkEveryWeight(MergeRow<T> row) {
#if defined(SORAVEL_TEST_EMULATED)
    constexpr int32_t kStep = 61;
#else
    constexpr int32_t kStep = 1;
#endif
    const int32_t lo = std::numeric_limits<T>::min();
    const int32_t hi = std::numeric_limits<T>::max();
    std::vector<T> full;
    for (int32_t f = lo; f <= hi; f += kStep) {
        full.push_back(static_cast<T>(f));
    }
    const int32_t count = static_cast<int32_t>(full.size());
    std::vector<T> acc, out(count);
    std::vector<uint8_t> weight;
    // The plan of a = 1, b = 0 leaves the network samples as they are; the
    // rule's own path re-quantises them into the same values.
    const imgup::FusedPlan identity = mergePlan<T>(1.0f, 0.0f);
    const imgup::FusedPlan ruleOnly{identity.a, identity.b, identity.lo, identity.hi, false};
    for (const int32_t q : {lo, hi, 0}) {
        acc.assign(count, static_cast<T>(q));
        for (int32_t w = 0; w < 256; ++w) {
            weight.assign(count, static_cast<uint8_t>(w));
            for (const imgup::FusedPlan& plan : {identity, ruleOnly}) {
                row(acc.data(), full.data(), weight.data(), out.data(), count, plan);
                for (int32_t k = 0; k < count; ++k) {
                    const int32_t expected = (w * static_cast<int32_t>(full[k]) + (255 - w) * q) / 255;
                    if (out[k] != expected) {
                        FAIL() << "w " << w << " full " << full[k] << " acc " << q << ": " << out[k] << " not "
                               << expected << " identity " << plan.identity;
                    }
                }
            }
        }
    }
}

TEST(FusedRows, MergeDivisionIsExactForEverySum) {
    forEachSimdTarget([&](const std::string& target) {
        // The helper's messages don't name the target, so the trace adds it. A FAIL inside the
        // helper ends just that call, and the next check still runs.
        SCOPED_TRACE(target);
        checkEveryWeight<uint16_t>(imgup::mergeGroupRowU16);
        checkEveryWeight<int16_t>(imgup::mergeGroupRowS16);
    });
}

TEST(FusedRows, MergeAtHalfMaskMixesBoth) {
    // q' = 0 for q = 0 with s = 1/32768, z = 32768; full white.
    const float s = 1.0f / 32768.0f;
    const uint16_t acc[1] = {0};
    const uint16_t full[1] = {65535};
    const uint8_t weight[1] = {128};
    uint16_t out[1] = {};
    // b works out to 0 and acc is 0, so the mapped sample is 0 and the result is (128 x 65535 +
    // 127 x 0) / 255 = 32896 with no remainder.
    imgup::mergeGroupRowU16C(acc, full, weight, out, 1, s * 32767.0f, -s * 32768.0f * 32767.0f + 32767.0f);
    EXPECT_EQ(out[0], 32896);
}

// One weight anywhere in the row, from an odd start, is found: in the
// whole words and in the bytes after them; a row of zeros has none.
TEST(FusedRows, RowHasWeightFindsAnyWeight) {
    for (const int32_t pixels : {1, 7, 8, 9, 23, 64, 101}) {
        std::vector<uint8_t> mask(pixels + 2, 0);
        mask.back() = 255;  // beyond the row
        EXPECT_FALSE(imgup::rowHasWeight(mask.data() + 1, pixels)) << pixels;
        for (int32_t x = 0; x < pixels; ++x) {
            for (const uint8_t w : {uint8_t{1}, uint8_t{128}, uint8_t{255}}) {
                mask[1 + x] = w;
                EXPECT_TRUE(imgup::rowHasWeight(mask.data() + 1, pixels)) << pixels << " at " << x;
                mask[1 + x] = 0;
            }
        }
    }
}

// ---- tile blend -------------------------------------------------------------

template <class T>
using BlendRow = void (*)(T*, const T*, const int32_t*, const int32_t*, int32_t, int32_t, int32_t, int32_t,
                          int32_t);

// Random rows, band weights as the stage makes them (wa + wo = divisor), one
// pair for the row or one per sample, unaligned rows; divisors from 1 to
// beyond the vector path's.
template <class T>
void checkBlend(BlendRow<T> row, BlendRow<T> rowC, int32_t lo, int32_t hi) {
    // Masking lo to its low byte makes it non-negative and sets the calls apart: lo 0 gives seed
    // 14, -32767 gives 15, 1000 gives 246.
    std::mt19937 gen(sizeof(T) * 7 + static_cast<uint32_t>(lo & 0xff));
    for (const int32_t divisor : {1, 3, 24, 255, 256, 300}) {
        for (const int32_t count : {0, 1, 7, 8, 9, 31, 72, 1541}) {
            for (const int32_t weightStep : {0, 1}) {
                const std::vector<T> a = randomRow<T>(gen, count + 1);
                const std::vector<T> o = randomRow<T>(gen, count + 1);
                // Two spare entries, because the weights start at entry 1 and with step 0 that
                // pair then exists even when count is 0.
                std::vector<int32_t> wa(count + 2), wo(count + 2);
                std::uniform_int_distribution<int32_t> share(0, divisor - 1);
                for (size_t k = 0; k < wa.size(); ++k) {
                    // wo stays below the divisor, so wa is at least 1; with divisor 1 that leaves
                    // wo = 0 and wa = 1, which returns the earlier sample, within the limits.
                    wo[k] = share(gen);
                    wa[k] = divisor - wo[k];
                }
                // The blend updates its first argument in place, so reference and output both
                // start from a. Sample 0 lies before the row and must come through unchanged.
                std::vector<T> expected = a;
                rowC(expected.data() + 1, o.data() + 1, wa.data() + 1, wo.data() + 1, weightStep, count, divisor, lo,
                     hi);
                forEachSimdTarget([&](const std::string& target) {
                    std::vector<T> out = a;
                    row(out.data() + 1, o.data() + 1, wa.data() + 1, wo.data() + 1, weightStep, count, divisor, lo,
                        hi);
                    EXPECT_EQ(out, expected) << target << " divisor " << divisor << " count " << count << " step "
                                             << weightStep;
                });
            }
        }
    }
}

TEST(FusedRows, BlendRowsMatchTheRuleOnEveryTarget) {
    checkBlend<uint16_t>(imgup::blendRowU16, imgup::blendRowU16C, 0, 65535);
    checkBlend<int16_t>(imgup::blendRowS16, imgup::blendRowS16C, -32767, 32767);
    // Limits inside the sample range bite.
    checkBlend<uint16_t>(imgup::blendRowU16, imgup::blendRowU16C, 1000, 60000);
    checkBlend<int16_t>(imgup::blendRowS16, imgup::blendRowS16C, -20000, 100);
}

// Every blend sum of the stage's band and of the largest divisor the vector
// path takes: the earlier result over the whole sample range against the
// range's ends and zero, at every band position; the single-precision
// division must truncate to the integer quotient everywhere.
template <class T>
void checkEveryBlendSum(BlendRow<T> row, int32_t lo, int32_t hi) {
#if defined(SORAVEL_TEST_EMULATED)
    constexpr int32_t kStep = 61;
#else
    constexpr int32_t kStep = 1;
#endif
    std::vector<T> earlier;
    for (int32_t v = std::numeric_limits<T>::min(); v <= std::numeric_limits<T>::max(); v += kStep) {
        earlier.push_back(static_cast<T>(v));
    }
    const int32_t count = static_cast<int32_t>(earlier.size());
    std::vector<T> tile, out;
    for (const int32_t divisor : {24, 255}) {
        for (const int32_t o : {static_cast<int32_t>(std::numeric_limits<T>::min()),
                                static_cast<int32_t>(std::numeric_limits<T>::max()), 0}) {
            tile.assign(count, static_cast<T>(o));
            for (int32_t wo = 0; wo < divisor; ++wo) {
                const int32_t wa = divisor - wo;
                out = earlier;
                // Step 0 makes the pass use one weight pair for the whole row, so pointers to two
                // single integers are enough.
                row(out.data(), tile.data(), &wa, &wo, 0, count, divisor, lo, hi);
                for (int32_t k = 0; k < count; ++k) {
                    if (out[k] != imgup::blendSample(earlier[k], o, wa, wo, divisor, lo, hi)) {
                        FAIL() << "divisor " << divisor << " wo " << wo << " a " << earlier[k] << " o " << o << ": "
                               << out[k];
                    }
                }
            }
        }
    }
}

TEST(FusedRows, BlendDivisionIsExactForEverySum) {
    forEachSimdTarget([&](const std::string& target) {
        SCOPED_TRACE(target);
        checkEveryBlendSum<uint16_t>(imgup::blendRowU16, 0, 65535);
        checkEveryBlendSum<int16_t>(imgup::blendRowS16, -32767, 32767);
    });
}

TEST(FusedRows, BlendAtTheBandsEdgesAndMiddle) {
    // k = 0 keeps the earlier result, k = 12 of 24 takes the mean (truncated toward zero).
    EXPECT_EQ(imgup::blendSample(1000, 5000, 24, 0, 24, 0, 65535), 1000);
    EXPECT_EQ(imgup::blendSample(1000, 5001, 12, 12, 24, 0, 65535), 3000);
    // -12012 / 24 = -500.5 goes toward zero to -500; a floor would give -501.
    EXPECT_EQ(imgup::blendSample(-1001, 0, 12, 12, 24, -32767, 32767), -500);
    EXPECT_EQ(imgup::blendSample(-32768, -32768, 12, 12, 24, -32767, 32767), -32767);
}

}  // namespace
