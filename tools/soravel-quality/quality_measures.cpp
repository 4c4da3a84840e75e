/*
 * Compares rendered pictures pixel by pixel under a mask and turns the result into single figures:
 * error in decibels, structural similarity, kept detail, and the shape of blurred squares and
 * highlights. regionsOf splits a frame by blur radius and depth steps into the masks that the
 * other measures take. Similarity and detail work on luma planes smoothed by one shared box
 * filter, while the error measure uses all three channels. Nothing is kept between calls; pictures
 * and masks passed together must have the same size, which is not checked.
 */
#include "quality_measures.h"

#include <algorithm>
#include <cmath>

// The weights add up to 1, so a grey pixel keeps its value and the result stays on the 0 to 255
// scale; the colour (200, 70, 50) gives about 106.6.
double luma(const float* rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

namespace {

// Detail: what the luma has beyond its mean over a 9 × 9 window.
constexpr int kDetailReach = 4;

std::vector<double> lumaPlane(const Picture& p) {
    std::vector<double> l(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = luma(&p.rgb[i * 3]);
    }
    return l;
}

// Mean of a plane over the (2 r + 1)² window of every pixel, edges repeated.
std::vector<double> boxMean(const std::vector<double>& v, int w, int h, int r) {
    // Averages along rows into `tmp` and then down the columns of `tmp`, which equals the full
    // square window at less cost: for r = 4 it takes 18 additions per pixel instead of 81. At the
    // left edge with r = 3, the first sample counts four times.
    std::vector<double> tmp(v.size());
    std::vector<double> out(v.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double s = 0.0;
            for (int i = -r; i <= r; ++i) {
                s += v[static_cast<size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
            }
            tmp[static_cast<size_t>(y) * w + x] = s / (2 * r + 1);
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double s = 0.0;
            for (int i = -r; i <= r; ++i) {
                s += tmp[static_cast<size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
            }
            out[static_cast<size_t>(y) * w + x] = s / (2 * r + 1);
        }
    }
    return out;
}

}  // namespace

// Counts entries equal to 1, whereas the measures accept any non-zero entry, so masks must hold
// only 0 and 1 for the two to agree.
int count(const Mask& m) { return static_cast<int>(std::count(m.begin(), m.end(), 1)); }

double psnr(const Picture& a, const Picture& b, const Mask& mask) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == 0) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const double d = a.rgb[i * 3 + c] - b.rgb[i * 3 + c];
            sum += d * d;
        }
        // Counts channel values, not pixels, so the mean error is per channel.
        n += 3;
    }
    if (n == 0) {
        return 0.0;
    }
    const double mse = sum / static_cast<double>(n);
    // The cut-off keeps a zero error out of the division and caps the score at 99. A constant
    // error of 5 gives a mean square of 25 and about 34.2 dB.
    return mse <= 1e-10 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double ssim(const Picture& a, const Picture& b, const Mask& mask) {
    const int w = a.width;
    const int h = a.height;
    const std::vector<double> la = lumaPlane(a);
    const std::vector<double> lb = lumaPlane(b);
    std::vector<double> aa(la.size()), bb(la.size()), ab(la.size());
    // Means of the squares and of the product are all that is needed for variances and covariance,
    // so five box filters replace a loop over each window.
    for (size_t i = 0; i < la.size(); ++i) {
        aa[i] = la[i] * la[i];
        bb[i] = lb[i] * lb[i];
        ab[i] = la[i] * lb[i];
    }
    const int r = 3;
    const std::vector<double> ma = boxMean(la, w, h, r), mb = boxMean(lb, w, h, r);
    const std::vector<double> maa = boxMean(aa, w, h, r), mbb = boxMean(bb, w, h, r), mab = boxMean(ab, w, h, r);
    // Small constants, about 6.5 and 58.5, that keep the quotient stable where the windows are
    // dark or flat and the other terms approach 0.
    const double c1 = (0.01 * 255) * (0.01 * 255);
    const double c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < la.size(); ++i) {
        if (mask[i] == 0) {
            continue;
        }
        // Variance as the mean of the squares minus the square of the mean. Windows of masked
        // pixels also read neighbours outside the mask, so a region's score is slightly influenced
        // by its surroundings.
        const double va = maa[i] - ma[i] * ma[i];
        const double vb = mbb[i] - mb[i] * mb[i];
        const double cov = mab[i] - ma[i] * mb[i];
        sum += ((2 * ma[i] * mb[i] + c1) * (2 * cov + c2)) / ((ma[i] * ma[i] + mb[i] * mb[i] + c1) * (va + vb + c2));
        ++n;
    }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

// Compares energies, not amplitudes: the same texture at half the contrast gives 0.25. Added noise
// counts as detail too, so the ratio can exceed 1. If `b` has no detail on the mask, the result is
// 0.
double detailRatio(const Picture& a, const Picture& b, const Mask& mask) {
    const int w = a.width;
    const int h = a.height;
    const std::vector<double> la = lumaPlane(a);
    const std::vector<double> lb = lumaPlane(b);
    const std::vector<double> sa = boxMean(la, w, h, kDetailReach);
    const std::vector<double> sb = boxMean(lb, w, h, kDetailReach);
    double ea = 0.0;
    double eb = 0.0;
    for (size_t i = 0; i < la.size(); ++i) {
        if (mask[i] != 0) {
            ea += (la[i] - sa[i]) * (la[i] - sa[i]);
            eb += (lb[i] - sb[i]) * (lb[i] - sb[i]);
        }
    }
    return eb <= 0.0 ? 0.0 : ea / eb;
}

Mask dilate(const Mask& m, int w, int h, int by) {
    // One pass along each line of `lines` lines of `length` samples, at(line,
    // k) the index of sample k: marks what lies within `by` of a mark either way.
    const auto pass = [by](const Mask& in, int lines, int length, auto at) {
        Mask out(in.size(), 0);
        for (int line = 0; line < lines; ++line) {
            // Starts far outside the line so that nothing counts as near before the first mark is
            // met. With `by` = 2 and a mark at 5, this sweep marks 5 to 7 and the backward one
            // adds 3 and 4.
            int last = -1000000;
            for (int k = 0; k < length; ++k) {
                last = in[at(line, k)] ? k : last;
                out[at(line, k)] = k - last <= by;
            }
            last = 1000000;
            for (int k = length - 1; k >= 0; --k) {
                last = in[at(line, k)] ? k : last;
                out[at(line, k)] = out[at(line, k)] || last - k <= by;
            }
        }
        return out;
    };
    // Rows first, then columns of the widened result, so a single pixel grows into a square of
    // side 2 * by + 1. The second call swaps the roles of line and sample, hence the swapped
    // lambda parameters.
    const Mask rows = pass(m, h, w, [w](int y, int x) { return static_cast<size_t>(y) * w + x; });
    return pass(rows, w, h, [w](int x, int y) { return static_cast<size_t>(y) * w + x; });
}

Regions regionsOf(const std::vector<float>& radius, const std::vector<uint8_t>& disparity, int w, int h, int band,
                  int step) {
    Regions r;
    const size_t n = radius.size();
    r.all.assign(n, 1);
    r.inFocus.assign(n, 0);
    r.nearer.assign(n, 0);
    r.farther.assign(n, 0);
    Mask steps(n, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            // The three tests share the limit of 0.5 without overlapping, so a pixel lands in one
            // region only; a positive radius means nearer than the focus.
            r.inFocus[i] = std::fabs(radius[i]) <= 0.5f;
            r.nearer[i] = radius[i] > 0.5f;
            r.farther[i] = radius[i] < -0.5f;
            // Looking only right and down visits each pair of neighbours once and marks its left
            // or upper pixel. A step between columns 299 and 300 marks 299, and a band of 10 then
            // covers 289 to 309.
            const bool right = x + 1 < w && std::abs(disparity[i] - disparity[i + 1]) >= step;
            const bool down = y + 1 < h && std::abs(disparity[i] - disparity[i + w]) >= step;
            steps[i] = right || down;
        }
    }
    r.edges = dilate(steps, w, h, band);
    return r;
}

SquareSpill squareSpill(const Picture& out, const Picture& bg, const float sq[3], int x0, int y0, int x1, int y1) {
    // Share of the square's colour, averaged over a short stretch of side
    // (or, at the corner, a small patch) to even out the texture.
    const auto share = [&](int x, int y) {
        // Least-squares fit of the output as background plus a share of the way to the square's
        // colour, over 5 × 5 pixels and three channels. With background 100, square 200 and output
        // 150 the share is 0.5.
        double num = 0.0;
        double den = 0.0;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const int xx = std::clamp(x + dx, 0, out.width - 1);
                const int yy = std::clamp(y + dy, 0, out.height - 1);
                const float* o = out.at(xx, yy);
                const float* b = bg.at(xx, yy);
                for (int c = 0; c < 3; ++c) {
                    num += (o[c] - b[c]) * (sq[c] - b[c]);
                    den += (sq[c] - b[c]) * (sq[c] - b[c]);
                }
            }
        }
        // Where background and square have the same colour no share can be told, and 0 is
        // returned.
        return den > 0.0 ? num / den : 0.0;
    };
    constexpr double kContour = 0.1;
    SquareSpill s;
    // Straight out of the right side, over the middle half of its height.
    const int side = y1 - y0;
    double across = 0.0;
    for (int k = 0; x1 + k < out.width; ++k) {
        double mean = 0.0;
        int rows = 0;
        // Every fourth row is sampled, away from the corners; for a side of 200 that is 25 rows.
        // The side must be at least 1, or the division below has no rows.
        for (int y = y0 + side / 4; y < y1 - side / 4; y += 4) {
            mean += share(x1 + k, y);
            ++rows;
        }
        mean /= rows;
        if (mean > 0.02) {
            // Overwritten at each column that passes, so the outermost one wins even if the share
            // dips in between. Column x1 is the first outside, hence k + 1.
            s.spill = k + 1;
        }
        if (mean > kContour) {
            across = k + 1;
        }
    }
    double diagonal = 0.0;
    for (int k = 0; x1 + k < out.width && y1 + k < out.height; ++k) {
        // Starts on the square's own corner pixel, so k counts the pixels beyond it and each step
        // is √2 long.
        if (share(x1 - 1 + k, y1 - 1 + k) > kContour) {
            diagonal = k * std::sqrt(2.0);
        }
    }
    // With 10 pixels straight out and 7 diagonal steps, the result is 0.7. No spill above the
    // contour gives 0.
    s.roundness = across > 0.0 ? diagonal / (std::sqrt(2.0) * across) : 0.0;
    return s;
}

double discRadius(const Picture& out, int cx, int cy, int window) {
    std::vector<double> l;
    double surround = 0.0;
    int ring = 0;
    double peak = 0.0;
    for (int y = cy - window; y <= cy + window; ++y) {
        for (int x = cx - window; x <= cx + window; ++x) {
            if (x < 0 || y < 0 || x >= out.width || y >= out.height) {
                continue;
            }
            const double v = luma(out.at(x, y));
            // The window's border serves as the surround, so the window must be wider than the
            // disc and keep clear of other highlights.
            if (std::abs(x - cx) == window || std::abs(y - cy) == window) {
                surround += v;
                ++ring;
            }
            peak = std::max(peak, v);
        }
    }
    // Avoids dividing by zero when the whole border lies outside the picture.
    surround /= std::max(1, ring);
    const double level = surround + 0.5 * (peak - surround);
    int area = 0;
    for (int y = cy - window; y <= cy + window; ++y) {
        for (int x = cx - window; x <= cx + window; ++x) {
            if (x >= 0 && y >= 0 && x < out.width && y < out.height && luma(out.at(x, y)) > level) {
                ++area;
            }
        }
    }
    // Solves area = π r² for r, so 452 pixels give a radius of about 12.
    return std::sqrt(area / 3.14159265);
}
