/*
 * Runs one prepared frame through the library and reports the first call that failed, with its
 * status in words. The request lends the frame and the disparity, the result image is sized here
 * and handed over as the output buffer, and focus and blur are read back from the same record that
 * carried them in. Once a handle exists, each path ends in uninit and destroy, even after a failed
 * init.
 */
#include "library_frame.h"

#include <sys/time.h>

#include "soravel.h"
#include "status_text.h"

namespace {

std::string failure(const char* call, int32_t status, const std::string& context) {
    return std::string(call) + " failed with status " + std::to_string(status) + " (" + statusText(status) + ")" +
           context;
}

int64_t microsNow() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

bool renderWithLibrary(const FrameRequest& rq, RgbImage* result, LensUsed* used, int64_t* processUs,
                       std::string* error) {
    SorvCreateParams create{};
    create.logLevel = rq.logLevel;
    create.dumpEnable = !rq.dumpDir.empty();
    // Points into the request's own string, which stays alive until this function returns. An
    // empty folder name turns dumping off and passes null.
    create.dumpPath = rq.dumpDir.empty() ? nullptr : rq.dumpDir.c_str();
    void* handle = sorvCreate(&create);
    if (handle == nullptr) {
        *error = "sorvCreate returned no handle";
        return false;
    }
    const SorvInitParams init{rq.configDir.c_str()};
    int32_t status = sorvInit(handle, &init);
    bool ok = status == SORV_STATUS_OK;
    if (!ok) {
        *error = failure("sorvInit", status, " with the configuration folder '" + rq.configDir + "'");
    } else {
        const YuvFrame& f = *rq.frame;
        result->width = f.width;
        result->height = f.height;
        // Three bytes per pixel; the cast makes the whole product size_t, and a 4000x3000 frame
        // gets 36000000 bytes.
        result->pixels.assign(static_cast<size_t>(f.width) * f.height * 3, 0);
        SorvProcessParams frame{};
        frame.focusDisparity = rq.focus;
        frame.isDepth = rq.isDepth;
        frame.degreeOfBlur = rq.blur;
        frame.inYuvImage.format = f.order == ChromaOrder::VU ? 18 : 17;
        frame.inYuvImage.width = f.width;
        frame.inYuvImage.height = f.height;
        frame.inYuvImage.data[0] = const_cast<uint8_t*>(f.luma());
        frame.inYuvImage.data[1] = const_cast<uint8_t*>(f.chroma());
        frame.inYuvImage.stride[0] = f.width;
        // A chroma row holds width / 2 pairs of two bytes, so its stride equals the luma stride.
        frame.inYuvImage.stride[1] = f.width;
        frame.inDispImage.format = 9;
        frame.inDispImage.width = rq.disparity->width;
        frame.inDispImage.height = rq.disparity->height;
        frame.inDispImage.data[0] = const_cast<uint8_t*>(rq.disparity->values.data());
        frame.inDispImage.stride[0] = rq.disparity->width;
        frame.soravelImage.format = 2;
        frame.soravelImage.width = f.width;
        frame.soravelImage.height = f.height;
        frame.soravelImage.data[0] = result->pixels.data();
        frame.soravelImage.stride[0] = f.width * 3;
        const int64_t start = microsNow();
        status = sorvProcess(handle, &frame);
        *processUs = microsNow() - start;
        // Copied back before the status is looked at; main reads them only after success.
        used->focus = frame.focusDisparity;
        used->blur = frame.degreeOfBlur;
        ok = status == SORV_STATUS_OK;
        if (!ok) {
            *error = failure("sorvProcess", status, "");
        }
    }
    status = sorvUninit(handle);
    // An earlier failure keeps its own message, so a failed uninit counts only when the steps
    // before it succeeded.
    if (ok && status != SORV_STATUS_OK) {
        *error = failure("sorvUninit", status, "");
        ok = false;
    }
    sorvDestory(handle);
    return ok;
}
