// One 4000 x 3000 NV21 frame of the synthetic scene through the exported
// functions on the shipped platform-1 configuration. Reported per frame: the
// profiler's sections, the image-up network's time (the stage's verbose
// "model run timecost" lines, one per tile), the render network's time (the
// operator run alone on the frame's 256 x 256 inputs), what is left for the
// library's own work, and the process's peak resident memory. The two
// operators are also timed alone through the runtime.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "knrt.h"
#include "profile_reader.h"
#include "soravel.h"
#include "synthetic_scene.h"
#include "yuv_frame.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr float kBlur = 400.0f;
const std::string kConfig = SORAVEL_SOURCE_CONFIG_DIR;

std::string tempPath(const char* name) {
    return "/tmp/soravel-bench-" + std::to_string(getpid()) + "-" + name;
}

// A session of one shipped model, fed through host tensors.
class ModelSession {
public:
    explicit ModelSession(const std::string& file) {
        net_ = knrtNetCreate();
        knrtNetLoadModelFromPath(net_, (kConfig + "/" + file).c_str());
        session_ = knrtNetCreateSession(net_, "bench");
    }
    ~ModelSession() {
        for (KnrtTensor t : hosts_) {
            knrtTensorDestroy(t);
        }
        knrtNetReleaseSession(net_, session_);
        knrtNetDestroy(net_);
    }
    bool ready() const { return session_ != nullptr; }
    // Unsigned samples of the platform-1 quantisation (scale 1/32767, zero point 32767).
    void input(const char* name, int width, int height, int channels, const std::vector<float>& real) {
        KnrtTensor host = knrtTensorCreate(height, 1, width, channels, KNRT_FORMAT_NHWC, KNRT_TYPE_UINT16, 1);
        auto* data = static_cast<uint16_t*>(knrtTensorGetHostBuffer(host));
        for (size_t i = 0; i < real.size(); ++i) {
            data[i] = static_cast<uint16_t>(std::clamp(32767.0 + std::round(real[i] * 32767.0), 0.0, 65535.0));
        }
        knrtTensorUpload(knrtSessionGetInputTensor(session_, name), host);
        hosts_.push_back(host);
    }
    int64_t runMicros() {
        const auto start = std::chrono::steady_clock::now();
        knrtSessionRun(session_);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    }

private:
    KnrtNet net_ = nullptr;
    KnrtSession session_ = nullptr;
    std::vector<KnrtTensor> hosts_;
};

// The scene at w x h by nearest sampling: colour in [-1, 1] and the render
// stage's defocus rule for platform 1 (degree of blur per frame size).
void sceneInputs(const SyntheticScene& s, int w, int h, std::vector<float>* colour, std::vector<float>* defocus) {
    const int benchmark = 10;
    const int degree = static_cast<int>(kBlur * 1940.0f / kWidth);
    colour->resize(static_cast<size_t>(w) * h * 3);
    defocus->resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t src = static_cast<size_t>(y * s.height / h) * s.width + x * s.width / w;
            const size_t dst = static_cast<size_t>(y) * w + x;
            for (int c = 0; c < 3; ++c) {
                (*colour)[dst * 3 + c] = s.rgb[src * 3 + c] / 127.5f - 1.0f;
            }
            const int t = (s.disparity[src] - SyntheticScene::kSubjectDisparity) * degree / benchmark / 8;
            (*defocus)[dst] = std::clamp(t / 255.0f, -1.0f, 1.0f);
        }
    }
}

const SyntheticScene& scene() {
    static const SyntheticScene s = makeScene(kWidth, kHeight);
    return s;
}

void BM_RenderOperator(benchmark::State& state) {
    ModelSession m("aiRender.knrt.json");
    if (!m.ready()) {
        state.SkipWithError("the shipped render model does not load");
        return;
    }
    std::vector<float> colour, defocus;
    sceneInputs(scene(), 256, 256, &colour, &defocus);
    m.input("ar_rgb", 256, 256, 3, colour);
    m.input("ar_defocusMap", 256, 256, 1, defocus);
    m.input("ar_degOfSpot", 256, 256, 1, std::vector<float>(256 * 256, 64 / 127.5f - 1.0f));
    for (auto _ : state) {
        m.runMicros();
    }
}

void BM_ImageUpOperator(benchmark::State& state) {
    ModelSession m("imgUp.knrt.json");
    if (!m.ready()) {
        state.SkipWithError("the shipped image-up model does not load");
        return;
    }
    std::vector<float> colour, defocus, lower, unused;
    sceneInputs(scene(), 512, 512, &colour, &defocus);
    sceneInputs(scene(), 256, 256, &lower, &unused);
    m.input("iu_rgb", 512, 512, 3, colour);
    m.input("iu_defocusMap", 512, 512, 1, defocus);
    m.input("iu_inBk", 256, 256, 3, lower);
    m.input("iu_degOfSpot", 512, 512, 1, std::vector<float>(512 * 512, 64 / 127.5f - 1.0f));
    for (auto _ : state) {
        m.runMicros();
    }
}

int64_t imageUpNetworkMicros(const std::string& log) {
    std::ifstream in(log);
    std::string line;
    int64_t total = 0;
    const std::string key = "model run timecost:";
    while (std::getline(in, line)) {
        const size_t at = line.find(key);
        if (at != std::string::npos) {
            total += std::atoll(line.c_str() + at + key.size());
        }
    }
    return total;
}

void BM_Frame(benchmark::State& state) {
    const SyntheticScene& s = scene();
    RgbImage rgb;
    rgb.width = s.width;
    rgb.height = s.height;
    rgb.pixels = s.rgb;
    YuvFrame frame = yuvFromRgb(rgb, ChromaOrder::VU);
    std::vector<uint8_t> disparity = s.disparity;
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);

    const std::string profile = tempPath("profile");
    const std::string log = tempPath("log");
    setenv("SORAVEL_PROFILE_FILE", profile.c_str(), 1);
    setenv("SORAVEL_LOG_FILE", log.c_str(), 1);
    SorvCreateParams create{5, false, nullptr};  // verbose: the per-tile network times
    void* handle = sorvCreate(&create);
    const SorvInitParams init{kConfig.c_str()};
    if (handle == nullptr || sorvInit(handle, &init) != SORV_STATUS_OK) {
        state.SkipWithError("the shipped configuration does not initialise");
        sorvDestory(handle);
        return;
    }
    SorvProcessParams p{};
    p.focusDisparity = SyntheticScene::kSubjectDisparity;
    p.degreeOfBlur = kBlur;
    p.inYuvImage = yenoImage{18, kWidth, kHeight, {frame.luma(), frame.chroma()}, {kWidth, kWidth}};
    p.inDispImage = yenoImage{9, kWidth, kHeight, {disparity.data()}, {kWidth}};
    p.soravelImage = yenoImage{2, kWidth, kHeight, {out.data()}, {3 * kWidth}};
    int64_t networkUs = 0;
    for (auto _ : state) {
        std::ofstream(profile, std::ios::trunc).close();
        std::ofstream(log, std::ios::trunc).close();
        p.focusDisparity = SyntheticScene::kSubjectDisparity;
        if (sorvProcess(handle, &p) != SORV_STATUS_OK) {
            state.SkipWithError("sorvProcess failed");
            break;
        }
        networkUs = imageUpNetworkMicros(log);
    }
    sorvUninit(handle);
    sorvDestory(handle);
    unsetenv("SORAVEL_LOG_FILE");
    unsetenv("SORAVEL_PROFILE_FILE");

    // The render network alone on the frame's inputs at its size.
    ModelSession render("aiRender.knrt.json");
    std::vector<float> colour, defocus;
    sceneInputs(s, 256, 256, &colour, &defocus);
    render.input("ar_rgb", 256, 256, 3, colour);
    render.input("ar_defocusMap", 256, 256, 1, defocus);
    render.input("ar_degOfSpot", 256, 256, 1, std::vector<float>(256 * 256, 64 / 127.5f - 1.0f));
    const int64_t renderUs = render.ready() ? render.runMicros() : 0;

    // Sections of the last frame: the frame and the stages' top sections.
    std::map<std::string, double> ms;
    for (const ProfileSection& section : readProfile(profile)) {
        if (section.depth <= 2) {
            ms[(section.depth == 0 ? "" : section.depth == 1 ? "stage " : "  part ") + section.name] +=
                section.durationUs() / 1000.0;
        }
    }
    for (const auto& [name, value] : ms) {
        state.counters[name + " ms"] = value;
    }
    const double frameMs = ms["SoravelProcess"];
    state.counters["networks: image-up ms"] = networkUs / 1000.0;
    state.counters["networks: render ms"] = renderUs / 1000.0;
    state.counters["library own work ms"] = frameMs - (networkUs + renderUs) / 1000.0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak RSS MiB"] = usage.ru_maxrss / 1024.0;
    std::remove(profile.c_str());
    std::remove(log.c_str());
}

BENCHMARK(BM_RenderOperator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageUpOperator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
