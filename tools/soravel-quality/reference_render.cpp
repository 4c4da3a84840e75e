/*
 * Turns a disparity map into signed blur radii and renders a picture from them in two ways. The
 * layered way sorts pixels into radius layers, blurs each layer together with its coverage and
 * lays it over the ones before, from the most negative radius to the most positive, so the layer
 * order decides what hides what. The other way mixes a stack of Gaussian blurs by radius magnitude
 * alone. Both split their row loops through one helper that joins its threads before returning, so
 * a stage may read what the previous one wrote as long as each band writes just its own rows.
 */
#include "reference_render.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

constexpr int kSubsamples = 8;  // per side, for the pixel coverage of a disc

// Layer radii magnitudes: fine steps where the eye tells radii apart, then
// about 8 % apart.
std::vector<float> layerMagnitudes(float largest) {
    std::vector<float> m{0.0f};
    float r = 0.0f;
    while (r < largest) {
        // The last entry reaches or passes `largest`, so every radius lies between two entries. A
        // largest radius of 8.1 ends the list with 7.5, 8 and 8.64.
        r = r < 2.0f ? r + 0.25f : (r < 8.0f ? r + 0.5f : r * 1.08f);
        m.push_back(r);
    }
    return m;
}

// A normalised anti-aliased disc: each tap is the share of the pixel square
// that the disc covers; rows hold a run of full taps and the partial ones.
struct DiscKernel {
    // Rows and columns run from -reach to reach, so `fullHalf` is indexed by dy + reach.
    int reach = 0;
    std::vector<int> fullHalf;  // row dy: columns |dx| <= fullHalf are whole, -1 for none
    struct Tap {
        int dx, dy;
        float weight;
    };
    std::vector<Tap> partial;
    // Sum of all tap weights, whole and partial. The blur divides by it, so the taps themselves
    // stay unnormalised.
    float total = 0.0f;
};

// Coverage is estimated from an 8 × 8 grid of sample points in each pixel square. Only columns dx
// >= 0 are sampled; the left half is their mirror image.
DiscKernel discKernel(float radius) {
    DiscKernel k;
    // Pixel dx covers dx - 0.5 to dx + 0.5, so the disc can touch it only while dx < radius + 0.5.
    // Radius 2 gives a reach of 3.
    k.reach = static_cast<int>(std::ceil(radius + 0.5f));
    for (int dy = -k.reach; dy <= k.reach; ++dy) {
        int fullHalf = -1;
        for (int dx = 0; dx <= k.reach; ++dx) {
            int inside = 0;
            for (int sy = 0; sy < kSubsamples; ++sy) {
                for (int sx = 0; sx < kSubsamples; ++sx) {
                    const float px = dx - 0.5f + (sx + 0.5f) / kSubsamples;
                    const float py = dy - 0.5f + (sy + 0.5f) / kSubsamples;
                    inside += px * px + py * py <= radius * radius ? 1 : 0;
                }
            }
            float w = static_cast<float>(inside) / (kSubsamples * kSubsamples);
            // At radius 0 no sample point falls inside the disc and the total would be 0, which
            // the blur divides by. Forcing the centre tap to 1 makes the kernel an identity, so
            // the sharp layer passes unchanged.
            if (radius < 0.5f) {
                w = dx == 0 && dy == 0 ? 1.0f : 0.0f;  // the disc lies inside its own pixel
            }
            // A whole tap joins the run only if it directly continues it from column 0, since the
            // run is later summed as one unbroken stretch. Anything else with weight becomes a
            // separate tap.
            if (w >= 1.0f && fullHalf == dx - 1) {
                fullHalf = dx;
            } else if (w > 0.0f) {
                k.partial.push_back({dx, dy, w});
                if (dx > 0) {
                    k.partial.push_back({-dx, dy, w});
                }
            }
            // Columns other than the centre stand for two taps, left and right.
            k.total += dx == 0 ? w : 2.0f * w;
        }
        k.fullHalf.push_back(fullHalf);
    }
    return k;
}

constexpr int kPlanes = 5;  // coverage, weight, weighted R, G, B
// Side of the square blocks by which empty areas are skipped. Larger blocks make the bookkeeping
// cheaper but skip less.
constexpr int kBlock = 16;

// The five planes are interleaved per cell, so cell (x, y) starts at (y × width + x) × kPlanes.
struct Grid {
    int width = 0;
    int height = 0;
    std::vector<float> v;  // kPlanes per cell
    // Blocks of kBlock × kBlock cells that hold or may receive content.
    int blocksWide = 0;
    // One flag per block, row by row. Left empty, as in layers that have not been blurred, it
    // means that every cell counts as live.
    std::vector<bool> active;

    bool live(int x, int y) const { return active.empty() || active[static_cast<size_t>(y / kBlock) * blocksWide + x / kBlock]; }
};

// Planes of a layer reduced by `factor` (cell means).
Grid reduce(const Grid& full, int factor) {
    if (factor == 1) {
        return full;
    }
    Grid g;
    g.width = (full.width + factor - 1) / factor;
    g.height = (full.height + factor - 1) / factor;
    g.v.assign(static_cast<size_t>(g.width) * g.height * kPlanes, 0.0f);
    // Cells cut off by the right or bottom edge are still divided by the full factor², as if the
    // absent pixels were empty. At width 10 and factor 4 the third cell holds two columns and gets
    // half the coverage. Colour and weight shrink alike, so their ratio holds.
    const float inv = 1.0f / static_cast<float>(factor * factor);
    for (int y = 0; y < full.height; ++y) {
        for (int x = 0; x < full.width; ++x) {
            const float* s = &full.v[(static_cast<size_t>(y) * full.width + x) * kPlanes];
            float* d = &g.v[(static_cast<size_t>(y / factor) * g.width + x / factor) * kPlanes];
            for (int c = 0; c < kPlanes; ++c) {
                d[c] += s[c] * inv;
            }
        }
    }
    return g;
}

// Whole taps of a kernel row are summed as the difference of two prefix sums, so their cost does
// not grow with the radius; only the rim taps are added one by one. Taps outside the grid add
// nothing while the divisor stays the full kernel total, so coverage falls off towards the edges.
Grid blurGrid(const Grid& g, const DiscKernel& k, int threads) {
    // One entry more than the width: entry x holds the sum of the cells before x, and entry 0 is
    // zero, so a run starting at column 0 needs no special case.
    const size_t stride = static_cast<size_t>(g.width) + 1;
    // Doubles, because subtracting two long running sums in float would lose small contributions.
    std::vector<double> prefix(static_cast<size_t>(g.height) * kPlanes * stride);
    parallelRows(threads, g.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int c = 0; c < kPlanes; ++c) {
                double* row = &prefix[(static_cast<size_t>(y) * kPlanes + c) * stride];
                row[0] = 0.0;
                for (int x = 0; x < g.width; ++x) {
                    row[x + 1] = row[x] + g.v[(static_cast<size_t>(y) * g.width + x) * kPlanes + c];
                }
            }
        }
    });
    Grid out;
    out.width = g.width;
    out.height = g.height;
    // Blocks that are skipped below keep these zeros, which the compositing reads as no coverage.
    out.v.assign(g.v.size(), 0.0f);
    // Only blocks within the kernel's reach (and one more, for the
    // bilinear enlargement) of a block with content are worked out.
    out.blocksWide = (g.width + kBlock - 1) / kBlock;
    const int blocksHigh = (g.height + kBlock - 1) / kBlock;
    // Filled by a single thread on purpose: std::vector<bool> packs its flags into shared words,
    // so concurrent writes to neighbouring blocks would race.
    std::vector<bool> holds(static_cast<size_t>(out.blocksWide) * blocksHigh, false);
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            if (g.v[(static_cast<size_t>(y) * g.width + x) * kPlanes] > 0.0f) {
                holds[static_cast<size_t>(y / kBlock) * out.blocksWide + x / kBlock] = true;
            }
        }
    }
    // The reach rounded up to whole blocks, plus one. A reach of 17 gives 2 + 1 = 3 blocks on each
    // side.
    const int margin = (k.reach + kBlock - 1) / kBlock + 1;
    out.active.assign(holds.size(), false);
    for (int by = 0; by < blocksHigh; ++by) {
        for (int bx = 0; bx < out.blocksWide; ++bx) {
            if (!holds[static_cast<size_t>(by) * out.blocksWide + bx]) {
                continue;
            }
            for (int yy = std::max(0, by - margin); yy <= std::min(blocksHigh - 1, by + margin); ++yy) {
                for (int xx = std::max(0, bx - margin); xx <= std::min(out.blocksWide - 1, bx + margin); ++xx) {
                    out.active[static_cast<size_t>(yy) * out.blocksWide + xx] = true;
                }
            }
        }
    }
    const float inv = 1.0f / k.total;
    parallelRows(threads, g.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < g.width; ++x) {
                if (!out.live(x, y)) {
                    continue;
                }
                double sum[kPlanes] = {0, 0, 0, 0, 0};
                for (int dy = -k.reach; dy <= k.reach; ++dy) {
                    const int yy = y + dy;
                    const int half = k.fullHalf[static_cast<size_t>(dy + k.reach)];
                    if (yy < 0 || yy >= g.height || half < 0) {
                        continue;
                    }
                    // The run is cut at the picture's sides before the prefix lookup, which would
                    // otherwise leave its row.
                    const int l = std::max(0, x - half);
                    const int r = std::min(g.width - 1, x + half);
                    if (l > r) {
                        continue;
                    }
                    for (int c = 0; c < kPlanes; ++c) {
                        const double* row = &prefix[(static_cast<size_t>(yy) * kPlanes + c) * stride];
                        sum[c] += row[r + 1] - row[l];
                    }
                }
                for (const DiscKernel::Tap& t : k.partial) {
                    const int xx = x + t.dx;
                    const int yy = y + t.dy;
                    if (xx < 0 || yy < 0 || xx >= g.width || yy >= g.height) {
                        continue;
                    }
                    const float* s = &g.v[(static_cast<size_t>(yy) * g.width + xx) * kPlanes];
                    for (int c = 0; c < kPlanes; ++c) {
                        sum[c] += t.weight * s[c];
                    }
                }
                float* d = &out.v[(static_cast<size_t>(y) * g.width + x) * kPlanes];
                for (int c = 0; c < kPlanes; ++c) {
                    d[c] = static_cast<float>(sum[c]) * inv;
                }
            }
        }
    });
    return out;
}

// Bilinear value of a reduced grid at full-resolution pixel (x, y).
void sampleReduced(const Grid& g, int factor, int x, int y, float* out) {
    if (factor == 1) {
        std::copy_n(&g.v[(static_cast<size_t>(y) * g.width + x) * kPlanes], kPlanes, out);
        return;
    }
    // Aligns pixel centres of the two sizes. With factor 4, pixel 5 maps to 5.5 / 4 - 0.5 = 0.875,
    // so it takes 1/8 of cell 0 and 7/8 of cell 1. The clamp repeats the outermost cell at the
    // borders.
    const float fx = std::clamp((x + 0.5f) / factor - 0.5f, 0.0f, static_cast<float>(g.width - 1));
    const float fy = std::clamp((y + 0.5f) / factor - 0.5f, 0.0f, static_cast<float>(g.height - 1));
    const int x0 = static_cast<int>(fx);
    const int y0 = static_cast<int>(fy);
    const int x1 = std::min(x0 + 1, g.width - 1);
    const int y1 = std::min(y0 + 1, g.height - 1);
    const float wx = fx - x0;
    const float wy = fy - y0;
    const auto cell = [&](int cx, int cy) { return &g.v[(static_cast<size_t>(cy) * g.width + cx) * kPlanes]; };
    for (int c = 0; c < kPlanes; ++c) {
        out[c] = (1 - wy) * ((1 - wx) * cell(x0, y0)[c] + wx * cell(x1, y0)[c]) +
                 wy * ((1 - wx) * cell(x0, y1)[c] + wx * cell(x1, y1)[c]);
    }
}

// Separable blur of one picture by a Gaussian of sigma (three box passes for
// the wide ones), edges repeated.
std::vector<float> gaussianBlur(const Picture& in, float sigma, int threads) {
    std::vector<float> cur = in.rgb;
    if (sigma <= 0.0f) {
        return cur;
    }
    const int w = in.width;
    const int h = in.height;
    std::vector<std::vector<float>> kernels;
    if (sigma <= 3.0f) {
        // Three sigmas on each side hold nearly all of the bell; dividing by the sum afterwards
        // makes up for the cut tails. Sigma 3 gives 19 taps.
        const int reach = static_cast<int>(std::ceil(3.0f * sigma));
        std::vector<float> k(static_cast<size_t>(2 * reach + 1));
        float total = 0.0f;
        for (int i = -reach; i <= reach; ++i) {
            k[static_cast<size_t>(i + reach)] = std::exp(-0.5f * i * i / (sigma * sigma));
            total += k[static_cast<size_t>(i + reach)];
        }
        for (float& v : k) {
            v /= total;
        }
        kernels.push_back(k);
    } else {
        // Three boxes of equal width whose variance matches sigma².
        const int width = std::max(1, static_cast<int>(std::lround(std::sqrt(4.0f * sigma * sigma + 1.0f))));
        // A box of width w has variance (w² - 1) / 12, so three of them match sigma² at w = sqrt(4
        // sigma² + 1). The width must be odd to have a centre tap, or the picture would shift.
        // Sigma 4 gives 8.06, rounded to 8 and then raised to 9.
        const int odd = width % 2 == 1 ? width : width + 1;
        kernels.assign(3, std::vector<float>(static_cast<size_t>(odd), 1.0f / odd));
    }
    std::vector<float> tmp(cur.size());
    for (const std::vector<float>& k : kernels) {
        const int reach = static_cast<int>(k.size() / 2);
        for (int pass = 0; pass < 2; ++pass) {
            const bool horizontal = pass == 0;
            parallelRows(threads, h, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    for (int x = 0; x < w; ++x) {
                        float s[3] = {0, 0, 0};
                        for (int i = -reach; i <= reach; ++i) {
                            // Repeating the edge pixel keeps the weights summing to 1, so borders
                            // do not darken.
                            const int xx = horizontal ? std::clamp(x + i, 0, w - 1) : x;
                            const int yy = horizontal ? y : std::clamp(y + i, 0, h - 1);
                            const float* p = &cur[(static_cast<size_t>(yy) * w + xx) * 3];
                            const float kw = k[static_cast<size_t>(i + reach)];
                            s[0] += kw * p[0];
                            s[1] += kw * p[1];
                            s[2] += kw * p[2];
                        }
                        std::copy_n(s, 3, &tmp[(static_cast<size_t>(y) * w + x) * 3]);
                    }
                }
            });
            // Each pass reads `cur` and writes `tmp`, so it never sees its own output. The swap is
            // sound because the threads have been joined by then.
            std::swap(cur, tmp);
        }
    }
    return cur;
}

}  // namespace

// Band i runs from count × i / n to count × (i + 1) / n, so bands meet without gap or overlap: 10
// rows over 3 threads become 0–3, 3–6 and 6–10. The calling thread works the first band itself. At
// least one call is made, with an empty range if count is 0. `fn` runs concurrently and must not
// write outside its band's data.
void parallelRows(int threads, int count, const std::function<void(int, int)>& fn) {
    const int n = std::max(1, std::min(threads, count));
    std::vector<std::thread> pool;
    for (int i = 1; i < n; ++i) {
        pool.emplace_back(fn, static_cast<int>(static_cast<long long>(count) * i / n),
                          static_cast<int>(static_cast<long long>(count) * (i + 1) / n));
    }
    fn(0, static_cast<int>(static_cast<long long>(count) / n));
    for (std::thread& t : pool) {
        t.join();
    }
}

std::vector<float> radiusMap(const std::vector<uint8_t>& disparity, int width, int height, const LensSetting& lens) {
    const int longer = std::max(width, height);
    // Truncated to a whole number before use, so small changes of blur may have no effect. Blur 4
    // on a longer side of 1000 gives 7.76, hence 7.
    const int degree = static_cast<int>(lens.blur * 1940.0f / static_cast<float>(longer));
    const int f = lens.focus;
    const int bm = lens.benchmark;
    std::vector<float> radius(disparity.size());
    for (size_t i = 0; i < disparity.size(); ++i) {
        const int d = disparity[i];
        double h = 0.0;
        if (lens.isDepth) {
            // The difference is taken relative to the focus, so the same step blurs more when the
            // focus value is small. Multiplying by 0.125 first keeps the whole chain in floating
            // point.
            h = (d - f) * 0.125 / f * degree / bm;
        } else if (lens.platform == 1) {
            // Both divisions are integer ones that cut towards zero, and the radius moves in
            // steps. With d 120, focus 100, degree 7 and benchmark 10, t is 14 and 14 / 8 gives 1.
            // Any |t| below 8 counts as in focus.
            const int t = bm == 0 ? 0 : ((d - f) * degree) / bm;
            h = (t / 8) / 255.0;
        } else {
            // The same rule without the integer steps: the numbers above give about 1.75 / 255
            // instead of 1 / 255.
            h = (d - f) / 255.0 * degree / bm * 0.125;
        }
        // Limits the radius to benchmark × longer side / 256 either way, which is 40 pixels for
        // benchmark 10 and a longer side of 1024.
        const double v = std::clamp(h, -1.0, 1.0);
        radius[i] = static_cast<float>(bm * v * longer / 256.0);
    }
    return radius;
}

Picture renderReference(const Picture& input, const std::vector<float>& radius, const HighlightModel& highlights,
                        int threads) {
    const int w = input.width;
    const int h = input.height;
    const size_t n = static_cast<size_t>(w) * h;
    float largest = 0.0f;
    for (float r : radius) {
        largest = std::max(largest, std::fabs(r));
    }
    const std::vector<float> mags = layerMagnitudes(largest);
    std::vector<float> radii;
    // Negated magnitudes from largest to smallest, stopping before index 0 so that radius 0
    // appears once. Magnitudes 0, 0.25, 0.5 give -0.5, -0.25, 0, 0.25, 0.5. This ascending order
    // is the compositing order.
    for (size_t i = mags.size(); i-- > 1;) {
        radii.push_back(-mags[i]);
    }
    radii.insert(radii.end(), mags.begin(), mags.end());
    // Each pixel is shared linearly between the two layer radii around its own.
    std::vector<int> lower(n);
    std::vector<float> lowerShare(n);
    std::vector<float> clipped(n);
    for (size_t i = 0; i < n; ++i) {
        const float r = radius[i];
        const size_t up = static_cast<size_t>(std::upper_bound(radii.begin(), radii.end(), r) - radii.begin());
        const size_t lo = std::min(up == 0 ? 0 : up - 1, radii.size() - 2);
        lower[i] = static_cast<int>(lo);
        // Closer to the lower radius means a larger share for it: r = 0.3 between 0.25 and 0.5
        // gives 0.2 / 0.25 = 0.8 there and 0.2 to the layer above.
        lowerShare[i] = std::clamp((radii[lo + 1] - r) / (radii[lo + 1] - radii[lo]), 0.0f, 1.0f);
        const float* c = &input.rgb[i * 3];
        // The darkest channel decides, so a saturated but coloured pixel is not taken for clipped
        // light.
        const float low = std::min({c[0], c[1], c[2]});
        // The squared ramp starts at zero at the clip level, which avoids a sudden jump in weight.
        // With level 250 and gain 1, a darkest channel of 252.5 gives t = 0.5 and a boost of 0.25.
        const float t = std::clamp((low - highlights.clipLevel) / (255.0f - highlights.clipLevel), 0.0f, 1.0f);
        clipped[i] = highlights.gain * t * t;
    }
    std::vector<float> acc(n * 3, 0.0f);
    std::vector<float> cover(n, 0.0f);
    Grid layer;
    layer.width = w;
    layer.height = h;
    layer.v.resize(n * kPlanes);
    for (size_t k = 0; k < radii.size(); ++k) {
        const float r = std::fabs(radii[k]);
        // Discs smaller than a pixel count as one pixel, so the boost can never lower a weight.
        const float area = std::max(1.0f, 3.14159265f * r * r);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            const float share = lower[i] == static_cast<int>(k)       ? lowerShare[i]
                                : lower[i] + 1 == static_cast<int>(k) ? 1.0f - lowerShare[i]
                                                                      : 0.0f;
            // Every cell is written for each layer, zeros included, so the buffer needs no
            // clearing between layers.
            float* p = &layer.v[i * kPlanes];
            // The blur thins a pixel by its disc area; a fully clipped one is weighted by that
            // area in advance and so keeps its strength. At radius 4 it counts about 50 times.
            const float weight = share * (1.0f + clipped[i] * (area - 1.0f));
            // Coverage stays without the boost, so bright pixels win within their layer but hide
            // no more of the layers behind.
            p[0] = share;
            p[1] = weight;
            p[2] = weight * input.rgb[i * 3];
            p[3] = weight * input.rgb[i * 3 + 1];
            p[4] = weight * input.rgb[i * 3 + 2];
            any = any || share > 0.0f;
        }
        if (!any) {
            continue;
        }
        int factor = 1;
        // Wide discs are blurred on a smaller grid, which saves time while the kernel keeps a
        // radius of at least 8 cells. Radius 40 gives factor 4 and a reduced radius of 10; below
        // 16 the full size is kept.
        while (factor * 2 <= r / 8.0f) {
            factor *= 2;
        }
        const Grid reduced = reduce(layer, factor);
        const Grid blurred = blurGrid(reduced, discKernel(r / factor), threads);
        parallelRows(threads, h, [&](int y0, int y1) {
            float s[kPlanes];
            for (int y = y0; y < y1; ++y) {
                for (int x = 0; x < w; ++x) {
                    if (!blurred.live(x / factor, y / factor)) {
                        continue;
                    }
                    sampleReduced(blurred, factor, x, y, s);
                    const float alpha = std::clamp(s[0], 0.0f, 1.0f);
                    // Next to no coverage would make the division below meaningless, so such
                    // pixels keep what lies behind.
                    if (alpha <= 1e-7f || s[1] <= 0.0f) {
                        continue;
                    }
                    const size_t i = static_cast<size_t>(y) * w + x;
                    for (int c = 0; c < 3; ++c) {
                        // Dividing by the blurred weight gives the layer's mean colour, free of
                        // the boost and of darkening at its rim; alpha then lays it over the
                        // result so far.
                        acc[i * 3 + c] = alpha * (s[2 + c] / s[1]) + (1.0f - alpha) * acc[i * 3 + c];
                    }
                    cover[i] = alpha + (1.0f - alpha) * cover[i];
                }
            }
        });
    }
    Picture out;
    out.width = w;
    out.height = h;
    out.rgb.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Layers that share a surface do not add up to full cover: shares of 0.8 and 0.2 give
            // 0.2 + 0.8 × 0.8 = 0.84. Dividing by that restores the brightness. Pixels that
            // nothing reached keep the input.
            const float v = cover[i] > 0.0f ? acc[i * 3 + c] / cover[i] : input.rgb[i * 3 + c];
            out.rgb[i * 3 + c] = std::clamp(v, 0.0f, 255.0f);
        }
    }
    return out;
}

Picture renderGaussianBlend(const Picture& input, const std::vector<float>& radius, int threads) {
    const size_t n = static_cast<size_t>(input.width) * input.height;
    float largest = 0.0f;
    for (float r : radius) {
        largest = std::max(largest, std::fabs(r));
    }
    std::vector<float> levels{0.0f};
    while (levels.back() < largest) {
        const float r = levels.back();
        // Coarser steps than the layered renderer uses: 0, 0.5 … 2, 3 … 8, 9.6 and so on until the
        // largest radius is covered.
        levels.push_back(r < 2.0f ? r + 0.5f : (r < 8.0f ? r + 1.0f : r * 1.2f));
    }
    Picture out;
    out.width = input.width;
    out.height = input.height;
    out.rgb.assign(n * 3, 0.0f);
    for (size_t k = 0; k < levels.size(); ++k) {
        const float lo = k == 0 ? levels[0] : levels[k - 1];
        const float hi = k + 1 < levels.size() ? levels[k + 1] : levels[k];
        // Level 0 yields an untouched copy. Blurring one level at a time and adding it at once
        // means only one blurred picture is held.
        const std::vector<float> blurred = gaussianBlur(input, 0.5f * levels[k], threads);
        for (size_t i = 0; i < n; ++i) {
            const float r = std::fabs(radius[i]);
            float weight = 0.0f;
            if (r <= levels[k]) {
                // Weights rise from the level below and fall to the level above, so the two around
                // a radius sum to 1. Radius 2.25 takes 0.75 of level 2 and 0.25 of level 3. Level
                // 0 has no level below, so it is handled apart to avoid dividing by zero.
                weight = k == 0 ? 1.0f : std::max(0.0f, (r - lo) / (levels[k] - lo));
            } else {
                weight = k + 1 == levels.size() ? 1.0f : std::max(0.0f, (hi - r) / (hi - levels[k]));
            }
            if (weight > 0.0f) {
                for (int c = 0; c < 3; ++c) {
                    out.rgb[i * 3 + c] += weight * blurred[i * 3 + c];
                }
            }
        }
    }
    return out;
}
