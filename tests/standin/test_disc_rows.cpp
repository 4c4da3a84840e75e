// The vector rows of the layered blur against their plain rules, bit for
// bit, on every vector target. Disc sums: runs of every length up to a few
// vectors at odd offsets, with and without an edge column, over sums so
// large that every addition rounds (so that a sum taken in another order
// differs) and planes of boosted weights. Layer planes: pixels in the layer
// as its lower or its upper side, in layers beside it and far from it, with
// and without highlights. Compositing: pixels open and covered, wanted and
// not (and no mask at all), coverages beyond the disc's area, below the
// least that shows and none, weights of none, of the coverage and boosted.
// Layer shares: radii on and between layer radii, before the first, at and
// beyond the last, infinite and NaN, for layers a unit apart and wider apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bokeh_rows.h"
#include "simd_targets.h"

namespace {

// Runs a vector row function and its plain counterpart on the same random input and compares the
// two results. Each test runs inside forEachSimdTarget and reseeds its generator there, so all
// targets see the same data and a failure can be repeated. Plain and vector calls write to
// separate buffers that start out equal, and the comparison spans the whole buffers, so a write
// before or after the run shows up as well as a wrong value within it. Mismatches are all counted,
// but only the first five are printed for a target. The layer share and compositing tests then
// check chosen pixels against fixed expectations, since two functions that agree could still both
// be wrong.
struct Row {
    std::vector<double> sum;
    std::vector<double> right;
    std::vector<double> left;
    std::vector<float> outRight;
    std::vector<float> outLeft;
};

// All five vectors get the same length, so one offset is valid for them all. The values come from
// one generator in a fixed order, so adding or moving a draw changes all the data after it. The
// special cases recur with periods 7, 5 and 11, which are odd, so they drift through the positions
// of lanes whose width is a power of two.
Row randomRow(size_t length, std::mt19937& rng) {
    std::uniform_real_distribution<float> plane(0.0f, 1.0f);
    std::uniform_real_distribution<float> boost(0.0f, 400.0f);
    Row r;
    double prefix = 0.0;
    for (size_t i = 0; i < length; ++i) {
        // Prefix sums of a row of weights, some boosted; right runs ahead of left.
        prefix += static_cast<double>(i % 7 == 3 ? boost(rng) : plane(rng));
        // Weights are never negative, so left never falls along the row, and right exceeds it by 0
        // to 1200.
        r.left.push_back(prefix);
        r.right.push_back(prefix + static_cast<double>(boost(rng)) * 3.0);
        // Doubles just below 1e9 are 2^-23 apart, about 1.2e-7, so the low bits of a smaller term
        // are lost when it is added.
        r.sum.push_back(static_cast<double>(plane(rng)) * 1e9);
        r.outRight.push_back(i % 5 == 0 ? 0.0f : plane(rng));
        r.outLeft.push_back(i % 11 == 0 ? boost(rng) : plane(rng));
    }
    return r;
}

TEST(DiscRows, VectorLanesAddWhatThePlainRuleAddsOnEveryTarget) {
    const float kEdges[] = {0.0f, 0.1234567f, 0.5f, 0.9999f};
    forEachSimdTarget([&](const std::string& target) {
        std::mt19937 rng(23);
        // The furthest run starts at 530 and has 37 values, ending before 567, inside the 600 made
        // here.
        const Row row = randomRow(600, rng);
        size_t wrong = 0;
        for (const float edge : kEdges) {
            // Length 0 must leave the sums alone; the lengths up to 37 leave all possible
            // remainders after whole vectors of 2, 4 or 8 lanes.
            for (int64_t length = 0; length <= 37; ++length) {
                for (const size_t offset : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{530}}) {
                    // The functions add into the sums in place, so both copies are made afresh for
                    // each run; otherwise one mismatch would carry over into the runs after it.
                    std::vector<double> want = row.sum;
                    std::vector<double> got = row.sum;
                    knrt::addDiscRowPlain(want.data() + offset, row.right.data() + offset, row.left.data() + offset,
                                          row.outRight.data() + offset, row.outLeft.data() + offset, edge, 0, length);
                    knrt::addDiscRow(got.data() + offset, row.right.data() + offset, row.left.data() + offset,
                                     row.outRight.data() + offset, row.outLeft.data() + offset, edge, length);
                    // Comparing bytes tells 0.0 from -0.0, which == would not. The increment
                    // stands after the &&, so it happens only on a mismatch, and it goes on
                    // counting after the fifth message.
                    if (std::memcmp(got.data(), want.data(), got.size() * sizeof(double)) != 0 && ++wrong <= 5) {
                        ADD_FAILURE() << target << " edge " << edge << " run " << offset << "+" << length;
                    }
                }
            }
            std::vector<double> want = row.sum;
            std::vector<double> got = row.sum;
            // The long run starts at index 1, so it has 599 values, one less than the row.
            const int64_t all = static_cast<int64_t>(row.sum.size()) - 1;
            knrt::addDiscRowPlain(want.data() + 1, row.right.data() + 1, row.left.data() + 1, row.outRight.data() + 1,
                                  row.outLeft.data() + 1, edge, 0, all);
            knrt::addDiscRow(got.data() + 1, row.right.data() + 1, row.left.data() + 1, row.outRight.data() + 1,
                             row.outLeft.data() + 1, edge, all);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0) << target << " " << edge;
        }
        EXPECT_EQ(wrong, 0u) << target;
    });
}

TEST(LayerPlanes, VectorLanesGiveWhatThePlainRuleGivesOnEveryTarget) {
    forEachSimdTarget([](const std::string& target) {
        std::mt19937 rng(29);
        constexpr size_t kPixels = 300;
        std::uniform_int_distribution<int> layerOf(0, 6);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<int> lowerLayer;
        std::vector<float> lowerShare;
        std::vector<float> highlight;
        std::vector<float> colour;
        for (size_t i = 0; i < kPixels; ++i) {
            lowerLayer.push_back(layerOf(rng));
            // Whole shares too: a pixel on a layer radius lies in one layer alone.
            lowerShare.push_back(i % 6 == 0 ? 1.0f : (i % 6 == 1 ? 0.0f : unit(rng)));
            highlight.push_back(i % 4 == 0 ? unit(rng) * 3.0f : 0.0f);
            // Colours are interleaved, three floats to a pixel, which is why the calls below index
            // them by offset * 3 while the other inputs use offset.
            for (int k = 0; k < 3; ++k) {
                colour.push_back(unit(rng));
            }
        }
        size_t wrong = 0;
        for (const int layer : {0, 3, 6}) {
            for (const float boost : {0.0f, 196.5f}) {
                for (int64_t length = 0; length <= 37; ++length) {
                    for (const size_t offset : {size_t{0}, size_t{1}, size_t{5}, size_t{250}}) {
                        // One buffer holds all five output planes, 300 floats each. Values that
                        // are not written stay -2 in both buffers, so a stray write by one
                        // function alone makes them differ.
                        std::vector<float> want(5 * kPixels, -2.0f);
                        std::vector<float> got(want);
                        // Lays the planes out kPixels apart, each shifted by offset. A write past
                        // the end of one plane lands in the next, or in its leading gap, and is
                        // still compared. The pointers refer to v, so it must not be resized while
                        // they are in use.
                        const auto planes = [&](std::vector<float>& v) {
                            float* base = v.data() + offset;
                            return knrt::LayerPlanes{base, base + kPixels,
                                                     {base + 2 * kPixels, base + 3 * kPixels, base + 4 * kPixels}};
                        };
                        // Keeps offset + n within the 300 pixels: at offset 250 there is room for
                        // 50, so a run of 37 fits whole.
                        const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(kPixels - offset));
                        knrt::layerPlanesPlain(&lowerLayer[offset], &lowerShare[offset], &highlight[offset],
                                               &colour[offset * 3], layer, boost, 0, n, planes(want));
                        knrt::layerPlanes(&lowerLayer[offset], &lowerShare[offset], &highlight[offset],
                                          &colour[offset * 3], layer, boost, n, planes(got));
                        if (std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) != 0 && ++wrong <= 5) {
                            ADD_FAILURE() << target << " layer " << layer << " boost " << boost << " run " << offset
                                          << "+" << n;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << target;
    });
}

TEST(LayerShares, VectorLanesShareWhatThePlainRuleSharesOnEveryTarget) {
    // A unit apart, then wider apart (as layer radii are made), and a unit apart alone.
    const std::vector<std::vector<float>> kRadii = {
        {-12, -10, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12}, {-2, -1, 0, 1, 2}};
    forEachSimdTarget([&](const std::string& target) {
        std::mt19937 rng(37);
        size_t wrong = 0;
        for (const std::vector<float>& radii : kRadii) {
            // Entry i counts the radii at or below radii.front() + i, for whole steps up to but
            // not including the last radius. In the wider table, -12 gives 1, -11 also 1 and -10
            // gives 2, so a gap between radii repeats a count. The float counter is exact for such
            // small whole numbers.
            std::vector<int> below;
            for (float k = radii.front(); k < radii.back(); k += 1.0f) {
                below.push_back(static_cast<int>(std::count_if(radii.begin(), radii.end(),
                                                               [k](float r) { return r <= k; })));
            }
            // Holds pointers into radii and below, so both must stay alive and unchanged while
            // counts is used.
            const knrt::LayerCounts counts{radii.data(), static_cast<int>(radii.size()), below.data()};
            // Reaches 3 past both ends, so some radii fall before the first layer and some beyond
            // the last.
            std::uniform_real_distribution<float> anywhere(radii.front() - 3.0f, radii.back() + 3.0f);
            std::vector<float> radius;
            for (int i = 0; i < 300; ++i) {
                const float r = anywhere(rng);
                radius.push_back(i % 5 == 0 ? std::round(r) : r);  // on a layer radius or a whole number between
            }
            // The special values lie at indices 7 to 17, so the runs at small offsets cross them
            // at different lane positions, and those from offset 7 begin with the NaN.
            radius[7] = std::numeric_limits<float>::quiet_NaN();
            radius[11] = std::numeric_limits<float>::infinity();
            radius[12] = -std::numeric_limits<float>::infinity();
            radius[13] = radii.back();
            radius[14] = radii.front();
            // The largest float below the last radius, so it still lies between the last two
            // layers.
            radius[17] = std::nextafter(radii.back(), 0.0f);
            for (int64_t length = 0; length <= 37; ++length) {
                for (const size_t offset : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{250}}) {
                    std::vector<int> wantLayer(radius.size(), -1);
                    std::vector<float> wantShare(radius.size(), -1.0f);
                    std::vector<int> gotLayer = wantLayer;
                    std::vector<float> gotShare = wantShare;
                    knrt::layerSharesPlain(counts, radius.data() + offset, 0, length, wantLayer.data() + offset,
                                           wantShare.data() + offset);
                    knrt::layerSharesRow(counts, radius.data() + offset, length, gotLayer.data() + offset,
                                         gotShare.data() + offset);
                    // Layers are integers and compare by value; shares compare by bytes, so the
                    // sign of a zero counts too.
                    if ((gotLayer != wantLayer ||
                         std::memcmp(gotShare.data(), wantShare.data(), gotShare.size() * sizeof(float)) != 0) &&
                        ++wrong <= 5) {
                        ADD_FAILURE() << target << " " << radii.size() << " layers, run " << offset << "+" << length;
                    }
                }
            }
            // The rule itself: between two layer radii, on one, beyond the ends.
            const float probe[] = {radii.front() - 1.0f, radii.front(), 0.25f, 0.0f, radii.back(), radii.back() + 5.0f};
            int layer[6];
            float share[6];
            knrt::layerSharesRow(counts, probe, 6, layer, share);
            // Index of the layer with radius 0, 10 in the wider table and 2 in the other. Both
            // tables must contain 0 and 1 next to each other for the probe at 0.25 to give the
            // share expected below.
            const int zero = static_cast<int>(std::find(radii.begin(), radii.end(), 0.0f) - radii.begin());
            // The last layer that can be a lower one: 19 of 21 layers, or 3 of 5. A pixel's lower
            // layer stops here, so the layer above it always exists.
            const int last = static_cast<int>(radii.size()) - 2;
            EXPECT_EQ(layer[0], 0) << target;
            EXPECT_EQ(share[0], 1.0f) << target;
            EXPECT_EQ(layer[1], 0) << target;
            EXPECT_EQ(share[1], 1.0f) << target;
            EXPECT_EQ(layer[2], zero) << target;
            // A radius of 0.25 lies a quarter of the way from layer radius 0 to 1, so the lower
            // layer keeps 1 - 0.25 = 0.75, exact in float.
            EXPECT_EQ(share[2], 0.75f) << target;
            EXPECT_EQ(layer[3], zero) << target;
            EXPECT_EQ(share[3], 1.0f) << target;
            EXPECT_EQ(layer[4], last) << target;
            // On the last radius the lower layer is the one before it with a share of 0, unlike
            // the other radii, where the layer itself has a share of 1.
            EXPECT_EQ(share[4], 0.0f) << target;
            EXPECT_EQ(layer[5], last) << target;
            EXPECT_EQ(share[5], 0.0f) << target;
        }
        EXPECT_EQ(wrong, 0u) << target;
    });
}

// Planes, wanted and transmit hold one value to a pixel, while sum holds three, interleaved.
struct LayerRun {
    std::vector<double> planes[5];  // coverage, weight, weighted R, G, B
    std::vector<uint8_t> wanted;
    std::vector<float> transmit;
    std::vector<float> sum;
};

// Coverages are made in units of the disc's area, and the test passes 1 / area to scale them back.
// Cases are chosen by the pixel's index, not by chance, so the checks at the end of the test can
// name pixels whose case is known.
LayerRun randomLayerRun(size_t length, float area, float minCoverage, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    LayerRun r;
    for (size_t i = 0; i < length; ++i) {
        // Kind 0 has no coverage, 1 half the least that shows, 2 to 4 between 1.05 and 1.35 areas,
        // and 5 to 12 a part of one. With an area of 50.2654 and a least coverage of 1e-6, kind 1
        // gives about 2.5e-5, which scales back to 5e-7.
        const int kind = static_cast<int>(i % 13);
        // A full disc and beyond, a part of one, less than shows, none.
        const double coverage = kind == 0 ? 0.0
                                : kind == 1 ? 0.5 * minCoverage * area
                                : kind < 5  ? area * (1.05 + 0.3 * unit(rng))
                                            : area * unit(rng);
        // Kind 2 pairs a more than full coverage with no weight. Otherwise every third pixel is
        // boosted to at most 41 times its coverage.
        const double weight = kind == 2 ? 0.0 : (i % 3 == 0 ? coverage * (1.0 + 40.0 * unit(rng)) : coverage);
        r.planes[0].push_back(coverage);
        r.planes[1].push_back(weight);
        for (int c = 0; c < 3; ++c) {
            // A colour sum is the weight times a value from 0 to 1, nudged by at most one part in
            // 1e9, so a pixel without weight has no colour either.
            r.planes[2 + c].push_back(weight * unit(rng) * (1.0 + 1e-9 * unit(rng)));
        }
        r.wanted.push_back(i % 7 == 4 ? 0 : 1);
        r.transmit.push_back(i % 11 == 5 ? 0.5f * minCoverage : (i % 4 == 0 ? 1.0f : static_cast<float>(unit(rng))));
        for (int c = 0; c < 3; ++c) {
            r.sum.push_back(static_cast<float>(unit(rng)));
        }
    }
    return r;
}

TEST(LayerCompositing, VectorLanesCompositeWhatThePlainRuleCompositesOnEveryTarget) {
    constexpr float kArea = 50.2654f;
    constexpr float kMinCoverage = 1e-6f;
    forEachSimdTarget([&](const std::string& target) {
        std::mt19937 rng(31);
        // The furthest run ends before pixel 367 of 400, and the same offset times three stays
        // within sum.
        const LayerRun run = randomLayerRun(400, kArea, kMinCoverage, rng);
        size_t wrong = 0;
        for (const bool masked : {true, false}) {
            for (int64_t length = 0; length <= 37; ++length) {
                for (const size_t offset : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{330}}) {
                    const knrt::LayerSums sums{run.planes[0].data() + offset,
                                               run.planes[1].data() + offset,
                                               {run.planes[2].data() + offset, run.planes[3].data() + offset,
                                                run.planes[4].data() + offset}};
                    // The mask moves along with the planes; without a mask the pointer stays null
                    // rather than null plus an offset.
                    const uint8_t* wanted = masked ? run.wanted.data() + offset : nullptr;
                    // Transmit and sum are both updated in place, so each function gets its own
                    // fresh copies of the starting values.
                    std::vector<float> wantTransmit = run.transmit;
                    std::vector<float> wantSum = run.sum;
                    std::vector<float> gotTransmit = run.transmit;
                    std::vector<float> gotSum = run.sum;
                    knrt::compositeLayerRowPlain(sums, wanted, 1.0f / kArea, kMinCoverage, 0, length,
                                                 wantTransmit.data() + offset, wantSum.data() + offset * 3);
                    knrt::compositeLayerRow(sums, wanted, 1.0f / kArea, kMinCoverage, length,
                                            gotTransmit.data() + offset, gotSum.data() + offset * 3);
                    // These vectors compare by value: zeros of either sign count as equal, and a
                    // NaN would count as a mismatch even if both functions gave it.
                    if ((gotTransmit != wantTransmit || gotSum != wantSum) && ++wrong <= 5) {
                        ADD_FAILURE() << target << (masked ? " masked" : " unmasked") << " run " << offset << "+"
                                      << length;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << target;
        // The plain rule composites at all: a long run changes what it should.
        std::vector<float> transmit = run.transmit;
        std::vector<float> sum = run.sum;
        const knrt::LayerSums sums{run.planes[0].data(), run.planes[1].data(),
                                   {run.planes[2].data(), run.planes[3].data(), run.planes[4].data()}};
        knrt::compositeLayerRow(sums, run.wanted.data(), 1.0f / kArea, kMinCoverage,
                                static_cast<int64_t>(run.transmit.size()), transmit.data(), sum.data());
        // Pixel 3 is of kind 3, with at least 1.05 areas of coverage, so nothing of what lies
        // behind may show through: the result must be exactly 0, not a small or negative rest.
        EXPECT_EQ(transmit[3], 0.0f) << target;             // fully covered, weight of the coverage
        // 4 % 7 == 4 clears its mask, and its coverage is more than full, so the mask alone keeps
        // it unchanged.
        EXPECT_EQ(transmit[4], run.transmit[4]) << target;  // not wanted
        // Pixels 13, 14 and 15 are wanted and are of kinds 0, 1 and 2, so it is their coverage or
        // weight, not the mask, that leaves them as they were.
        EXPECT_EQ(transmit[13], run.transmit[13]) << target;  // no coverage
        EXPECT_EQ(transmit[14], run.transmit[14]) << target;  // less than shows
        EXPECT_EQ(transmit[15], run.transmit[15]) << target;  // no weight
    });
}

}  // namespace
