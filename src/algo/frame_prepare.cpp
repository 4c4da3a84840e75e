#include "algo/frame_prepare.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "common/log.h"
#include "common/parallel_loop.h"
#include "image/image_format.h"
#include "image/img_convert.h"
#include "image/img_ops.h"
#include "image/row_band.h"
#include "pxkBase/pxk_color_base.h"
#include "pxkBase/pxk_mirror.h"
#include "pxkBase/pxk_stream.h"

namespace {

constexpr const char* kLabel = "SoravelAlgo";

uint8_t* rowOf(const yenoImage& img, int32_t y) {
    return img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
}

// Where the padding of a padded image comes from: rows mirrored from the real
// rows above (same width), or columns mirrored within every row (same height).
struct Mirror {
    int32_t aw, ah, pw, ph;
    int32_t pixelBytes;  // columns only
    // Rows up to here (or columns, for the columns case) mirror real content;
    // those beyond it are cleared.
    int32_t mirrorEnd;
};

// 0 and the plan, or 3 with the line of fillPaddingArea.
int32_t planMirror(int32_t aw, int32_t ah, const yenoImage& padded, Mirror& plan) {
    const int32_t pw = padded.width;
    const int32_t ph = padded.height;
    if (pw < aw || ph < ah || aw < 1 || ah < 1 || padded.data[0] == nullptr) {
        LOGE(kLabel, "fillPaddingArea", "input params error, actImgWid:%d, actImgHei:%d, padImg w_h:%d_%d", aw, ah, pw,
             ph);
        return SORV_STATUS_INVALID_PARAM;
    }
    plan = Mirror{aw, ah, pw, ph, 0, 0};
    if (pw == aw) {
        plan.mirrorEnd = std::min(ph, 2 * ah - 1);
        return SORV_STATUS_OK;
    }
    if (ph != ah) {
        LOGE(kLabel, "fillPaddingArea",
             "input params error, actImgWid:%d, actImgHei:%d, padImg w_h:%d_%d, format:%d", aw, ah, pw, ph,
             padded.format);
        return SORV_STATUS_INVALID_PARAM;
    }
    if (padded.format == YENO_FMT_GRAY) {
        plan.pixelBytes = 1;
    } else if (padded.format == YENO_FMT_R8G8B8) {
        plan.pixelBytes = 3;
    } else {
        LOGE(kLabel, "fillPaddingArea", "input params format is not support, format:%d", padded.format);
        return SORV_STATUS_INVALID_PARAM;
    }
    plan.mirrorEnd = std::min(pw, 2 * aw - 1);
    return SORV_STATUS_OK;
}

// The real rows whose content reaches the padding: [first, end).
void mirroredSources(const Mirror& plan, int32_t& first, int32_t& end) {
    if (plan.pw == plan.aw) {
        // Real row y feeds padded row 2 ah - 2 - y when that lies in [ah, mirrorEnd).
        first = 2 * plan.ah - 1 - plan.mirrorEnd;
        end = std::max(first, plan.ah - 1);
        return;
    }
    first = 0;
    end = plan.ph;
}

// Fills the padding that the real rows [first, first + count) feed. Rows of
// the same width are copied whole (stride bytes) to their mirror row, so
// each padded row is written by the one real row it mirrors.
void mirrorFrom(const yenoImage& img, const Mirror& plan, int32_t first, int32_t count) {
    int32_t lo = 0;
    int32_t hi = 0;
    mirroredSources(plan, lo, hi);
    const int32_t begin = std::max(first, lo);
    const int32_t end = std::min(first + count, hi);
    if (plan.pw == plan.aw) {
        for (int32_t y = begin; y < end; ++y) {
            std::memcpy(rowOf(img, 2 * plan.ah - 2 - y), rowOf(img, y), static_cast<size_t>(img.stride[0]));
        }
        return;
    }
    const int32_t bytes = plan.pixelBytes;
    // Columns [aw, mirrorEnd) from [2 aw - 1 - mirrorEnd, aw - 1), reversed.
    const int32_t mirrored = plan.mirrorEnd - plan.aw;
    for (int32_t y = begin; y < end; ++y) {
        uint8_t* row = rowOf(img, y);
        pxkReversePixels(row + static_cast<ptrdiff_t>(plan.aw - 1 - mirrored) * bytes, mirrored, bytes,
                         row + static_cast<ptrdiff_t>(plan.aw) * bytes);
        std::memset(row + static_cast<ptrdiff_t>(plan.mirrorEnd) * bytes, 0,
                    static_cast<size_t>(plan.pw - plan.mirrorEnd) * bytes);
    }
}

// The row that real row y is mirrored into whole, or null for none.
uint8_t* mirrorRowOf(const yenoImage& img, const Mirror& plan, int32_t y) {
    int32_t lo = 0;
    int32_t hi = 0;
    mirroredSources(plan, lo, hi);
    const bool mirrored = plan.pw == plan.aw && y >= lo && y < hi;
    return mirrored ? rowOf(img, 2 * plan.ah - 2 - y) : nullptr;
}

// What mirrorFrom would copy of the real rows [first, first + count) that
// the bytes before fromByte were written into their mirror rows already: the
// rest of the whole stride.
void mirrorRowTails(const yenoImage& img, const Mirror& plan, int32_t first, int32_t count, size_t fromByte) {
    const size_t tail = static_cast<size_t>(img.stride[0]) - fromByte;
    for (int32_t y = first; y < first + count && tail > 0; ++y) {
        uint8_t* mirror = mirrorRowOf(img, plan, y);
        if (mirror != nullptr) {
            std::memcpy(mirror + fromByte, rowOf(img, y) + fromByte, tail);
        }
    }
}

// A padded side beyond twice the real one has rows no mirror reaches: they
// are cleared rather than left as they were.
void clearUnmirroredRows(WorkerPool* pool, const yenoImage& img, const Mirror& plan) {
    if (plan.pw != plan.aw) {
        return;
    }
    parallelFor(pool, plan.ph - plan.mirrorEnd, [&](int32_t start, int32_t count, int32_t) {
        std::memset(rowOf(img, plan.mirrorEnd + start), 0, static_cast<size_t>(count) * img.stride[0]);
    });
}

}  // namespace

int32_t convertIntoPadded(WorkerPool* pool, const yenoImage& yuv, const yenoImage& padded, RealRowResizes* levels,
                          bool* levelsMade) {
    if (levelsMade != nullptr) {
        *levelsMade = false;
    }
    if (padded.width < yuv.width || padded.height < yuv.height) {
        LOGE(kLabel, "process", "padded image %dx%d smaller than the frame %dx%d", padded.width, padded.height,
             yuv.width, yuv.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    yenoImage frame = padded;
    frame.width = yuv.width;
    frame.height = yuv.height;
    // A frame the row kernel would refuse goes to the conversion whole, which
    // refuses it with its own lines, once.
    const bool nv21 = yuv.format == YENO_FMT_NV21;
    if ((!nv21 && yuv.format != YENO_FMT_NV12) || !pxkYuvToColourValid(&yuv, yuv.format, &frame, YENO_FMT_R8G8B8)) {
        yenoImage whole = padded;
        const int32_t ret = convert(&yuv, &frame, 0);
        return ret != SORV_STATUS_OK ? ret : fillPaddingArea(yuv.width, yuv.height, whole, pool);
    }
    Mirror plan{};
    const int32_t planned = planMirror(yuv.width, yuv.height, padded, plan);
    if (planned != SORV_STATUS_OK) {
        return planned;
    }
    // No row is read again here, so every row is streamed past the cache.
    // Rows mirrored into rows below are written to both places at once.
    // Rows with mirrored columns are made in a ring of scratch rows, then
    // streamed; rows the levels read are also kept in the ring (with plain
    // stores, for the level rows to read them from the cache).
    const bool mirrorRows = plan.pw == plan.aw;
    const bool withLevels = levels != nullptr && levels->isFor(padded, yuv.height);
    const bool ringed = !mirrorRows || withLevels;
    // A level row takes the row above a pair as well: three rows.
    const int32_t ringRows = withLevels ? 3 : 2;
    const PxkChromaOrder chromaOrder = nv21 ? PxkChromaOrder::kVU : PxkChromaOrder::kUV;
    const size_t paddedRowBytes = 3 * static_cast<size_t>(plan.pw);
    std::unique_ptr<uint8_t[]> scratch;
    if (ringed) {
        scratch.reset(new (std::nothrow)
                          uint8_t[static_cast<size_t>(getWorkerCount(pool)) * ringRows * paddedRowBytes]);
        if (scratch == nullptr) {
            LOGE(kLabel, "process", "no memory for the rows of a %dx%d padded image", plan.pw, plan.ph);
            return SORV_STATUS_NO_MEMORY;
        }
    }
    // Bands of whole row pairs, each with its own chroma rows.
    parallelFor(pool, yuv.height / 2, [&](int32_t start, int32_t count, int32_t worker) {
        uint8_t* const ring =
            ringed ? scratch.get() + static_cast<size_t>(worker) * ringRows * paddedRowBytes : nullptr;
        const auto ringRow = [&](int32_t y) {
            return ringed ? ring + static_cast<size_t>(y % ringRows) * paddedRowBytes : nullptr;
        };
        // The pair above the band, converted again into the ring for the levels only.
        const int32_t first = withLevels && start > 0 ? 2 * start - 2 : 2 * start;
        for (int32_t y = first; y < 2 * (start + count); y += 2) {
            const bool above = y < 2 * start;
            // Rows padded by rows go straight to their place and mirror row.
            PxkColourRows out{{{ringRow(y), nullptr}, {ringRow(y + 1), nullptr}}, false};
            if (mirrorRows && !above) {
                out = PxkColourRows{{{rowOf(padded, y), mirrorRowOf(padded, plan, y)},
                                     {rowOf(padded, y + 1), mirrorRowOf(padded, plan, y + 1)}},
                                    true,
                                    {ringRow(y), ringRow(y + 1)}};
            }
            pxkYuvToColourRowsTo(rowOf(yuv, y), rowOf(yuv, y + 1),
                                 yuv.data[1] + static_cast<ptrdiff_t>(y / 2) * yuv.stride[1], out, yuv.width,
                                 chromaOrder, PxkColourOrder::kRGB);
            if (!mirrorRows) {
                for (const int32_t r : {y, y + 1}) {
                    yenoImage one = padded;
                    one.data[0] = ringRow(r);
                    mirrorFrom(one, plan, 0, 1);
                }
            }
            if (above) {
                continue;
            }
            if (!mirrorRows) {
                pxkStreamRow(ringRow(y), rowOf(padded, y), nullptr, paddedRowBytes);
                pxkStreamRow(ringRow(y + 1), rowOf(padded, y + 1), nullptr, paddedRowBytes);
            }
            if (withLevels) {
                levels->rowsAt(y, worker, y > 0 ? ringRow(y - 1) : nullptr, ringRow(y));
                levels->rowsAt(y + 1, worker, ringRow(y), ringRow(y + 1));
            }
        }
        pxkStreamFence();
        if (mirrorRows) {
            mirrorRowTails(padded, plan, 2 * start, 2 * count, paddedRowBytes);
        }
    });
    clearUnmirroredRows(pool, padded, plan);
    if (levelsMade != nullptr) {
        *levelsMade = withLevels;
    }
    return SORV_STATUS_OK;
}

int32_t copyIntoPadded(WorkerPool* pool, const yenoImage& src, const yenoImage& padded, RealRowResizes* levels,
                       bool* levelsMade) {
    if (levelsMade != nullptr) {
        *levelsMade = false;
    }
    yenoImage whole = padded;
    const bool onePlane =
        src.format == YENO_FMT_GRAY || src.format == YENO_FMT_R8G8B8 || src.format == YENO_FMT_B8G8R8;
    // Anything padding refuses goes to it whole, so that its line comes once.
    if (!onePlane || src.format != padded.format || src.data[0] == nullptr || padded.data[0] == nullptr ||
        src.width > padded.width || src.height > padded.height) {
        return padding(&src, &whole, 0);
    }
    Mirror plan{};
    const int32_t planned = planMirror(src.width, src.height, padded, plan);
    if (planned != SORV_STATUS_OK) {
        return planned;
    }
    // Rows mirrored into rows below are copied to both places at once, past
    // the cache, as in convertIntoPadded; mirrored columns read their rows back.
    const bool mirrorRows = plan.pw == plan.aw;
    // The levels read src's rows, which hold every sample of the padded rows.
    const bool withLevels = mirrorRows && levels != nullptr && levels->isFor(padded, src.height);
    const size_t rowBytes = static_cast<size_t>(std::min(src.stride[0], padded.stride[0]));
    std::atomic<int32_t> status{SORV_STATUS_OK};
    parallelFor(pool, src.height, [&](int32_t start, int32_t count, int32_t worker) {
        if (mirrorRows) {
            for (int32_t y = start; y < start + count; ++y) {
                pxkStreamRow(rowOf(src, y), rowOf(padded, y), mirrorRowOf(padded, plan, y), rowBytes);
                if (withLevels) {
                    levels->rowsAt(y, worker, y > 0 ? rowOf(src, y - 1) : nullptr, rowOf(src, y));
                }
            }
            pxkStreamFence();
            mirrorRowTails(padded, plan, start, count, rowBytes);
            return;
        }
        const yenoImage in = rowBand(src, start, count);
        yenoImage out = rowBand(padded, start, count);
        status.fetch_or(padding(&in, &out, 0), std::memory_order_relaxed);
        mirrorFrom(padded, plan, start, count);
    });
    clearUnmirroredRows(pool, padded, plan);
    if (levelsMade != nullptr) {
        *levelsMade = withLevels;
    }
    return status.load(std::memory_order_relaxed);
}

int32_t calDisparityMap(const yenoImage& depth, yenoImage& dst, float& degreeOfBlur, SorvProcessParams& params,
                        WorkerPool* pool) {
    if (depth.format != dst.format || dst.width < depth.width || dst.height < depth.height) {
        LOGE(kLabel, "calDisparityMap",
             "calDisparityMap input params error, srcImg format:%d,w_h:%d_%d, dstImg format:%d,w_h:%d_%d",
             depth.format, depth.width, depth.height, dst.format, dst.width, dst.height);
        return SORV_STATUS_INVALID_PARAM;
    }
    // The largest sample: that of each chunk of rows, then the largest of those.
    const size_t chunks = static_cast<size_t>(depth.height / kParallelForChunk + 1);
    std::unique_ptr<uint8_t[]> largest(new (std::nothrow) uint8_t[chunks]());
    if (largest == nullptr) {
        LOGE(kLabel, "calDisparityMap", "no memory for %zu row chunks", chunks);
        return SORV_STATUS_NO_MEMORY;
    }
    if (depth.width > 0) {
        parallelFor(pool, depth.height, [&](int32_t start, int32_t count, int32_t) {
            const int32_t width = depth.width;
            uint8_t m = 0;
            for (int32_t y = start; y < start + count; ++y) {
                const uint8_t* row = rowOf(depth, y);
                for (int32_t x = 0; x < width; ++x) {
                    m = std::max(m, row[x]);
                }
            }
            largest[static_cast<size_t>(start / kParallelForChunk)] = m;
        });
    }
    const uint8_t maxVal = *std::max_element(largest.get(), largest.get() + chunks);
    parallelFor(pool, depth.height, [&](int32_t start, int32_t count, int32_t) {
        // Locals, which the stores cannot alias.
        const int32_t width = depth.width;
        const uint8_t peak = maxVal;
        for (int32_t y = start; y < start + count; ++y) {
            const uint8_t* in = rowOf(depth, y);
            uint8_t* out = rowOf(dst, y);
            for (int32_t x = 0; x < width; ++x) {
                out[x] = static_cast<uint8_t>(peak - in[x]);
            }
        }
    });
    // The nearest depth is in focus from now on, and the blur is measured against it.
    degreeOfBlur = static_cast<float>(maxVal) / degreeOfBlur;
    params.focusDisparity = maxVal;
    return SORV_STATUS_OK;
}

int32_t fillPaddingArea(int32_t actualWidth, int32_t actualHeight, yenoImage& padded, WorkerPool* pool) {
    Mirror plan{};
    const int32_t ret = planMirror(actualWidth, actualHeight, padded, plan);
    if (ret != SORV_STATUS_OK) {
        return ret;
    }
    const yenoImage img = padded;
    int32_t first = 0;
    int32_t end = 0;
    mirroredSources(plan, first, end);
    parallelFor(pool, end - first,
                [&](int32_t start, int32_t count, int32_t) { mirrorFrom(img, plan, first + start, count); });
    clearUnmirroredRows(pool, img, plan);
    return SORV_STATUS_OK;
}
