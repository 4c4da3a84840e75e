// Frames of the synthetic scene (NV21, degree of blur 100) through the
// exported functions on both shipped configurations, at 1920 x 1080,
// 4000 x 3000 and 8000 x 6000, on 1 to 4 participants (as many as the
// process may use). Per frame size and participant count:
//  - every section the profiler records: its time, the bytes it must read
//    and write (frame_traffic.h), its floor at the memcpy rate measured on
//    as many threads as participants just before, and the multiple;
//  - the networks' time: the image-up network from the stage's verbose
//    "model run timecost" lines (per tile), the render network by running
//    the shipped model alone on the scene at its size;
//  - the library's own work (the frame minus both networks) against its
//    floor, at that rate and at one thread's memcpy rate (a floor that does
//    not move with the participant count);
//  - minor page faults of the first frame and per later frame, the peak
//    resident memory and its growth over the first frame.
// The first frame is not timed; times are medians of the later frames. After
// the runs a summary gives the own work per participant count and the
// speed-up. Both bokeh operators are also timed alone through the runtime.
// Any failed call stops the program with the reason.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "config_text.h"
#include "frame_traffic.h"
#include "memory_meter.h"
#include "profile_reader.h"
#include "shipped_model.h"
#include "soravel.h"
#include "synthetic_scene.h"
#include "yuv_frame.h"

namespace {

const std::string kConfigRoot = SORAVEL_SOURCE_CONFIG_ROOT;
constexpr float kBlur = 100.0f;
constexpr int kTimedFrames = 3;
constexpr int kMaxParticipants = 4;  // the library's pool never has more
constexpr int kTilesPerFrame = 1 + 4 + 16;

struct FrameSize {
    int width;
    int height;
};
constexpr FrameSize kSizes[] = {{1920, 1080}, {4000, 3000}, {8000, 6000}};
// The shipped folders, and platform 1 with its in-focus detail at full
// resolution switched off (a copy of the folder): the peer of its tail.
const char* const kConfigs[] = {"platform1", "platform2", "platform1-detail-off"};
constexpr const char* kDetailOff = "-detail-off";

std::string tempPath(const char* name) { return "/tmp/soravel-bench-" + std::to_string(getpid()) + "-" + name; }
const std::string kProfile = tempPath("profile");
const std::string kLog = tempPath("log");

// Configuration folders made by the run, removed at its end.
std::map<std::string, std::string> gMadeFolders;

// The folder of a configuration; one with the detail off is made once, in a
// temporary folder, from its shipped folder with "fullResInFocus" set to 0
// in the file's text (every other value keeps its digits).
std::string configFolder(const std::string& config) {
    const size_t off = config.find(kDetailOff);
    if (off == std::string::npos) {
        return kConfigRoot + "/" + config;
    }
    std::string& folder = gMadeFolders[config];
    if (folder.empty()) {
        const std::string shipped = kConfigRoot + "/" + config.substr(0, off);
        folder = tempPath(config.c_str());
        require(std::system(("mkdir -p '" + folder + "' && cp '" + shipped + "'/* '" + folder + "'").c_str()) == 0,
                "cannot copy " + shipped);
        std::ifstream in(folder + "/Soravel.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        require(setMemberText(text, "fullResInFocus", "0"), shipped + "/Soravel.json has no fullResInFocus");
        std::ofstream(folder + "/Soravel.json", std::ios::trunc) << text;
    }
    return folder;
}

std::string modelPath(const std::string& config, const char* file) { return configFolder(config) + "/" + file; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2.0;
}

// CPUs this process was started on; participant counts use the first ones.
const std::vector<int>& allowedCpus() {
    static const std::vector<int> cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        require(sched_getaffinity(0, sizeof(set), &set) == 0, "sched_getaffinity failed");
        std::vector<int> list;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set)) {
                list.push_back(c);
            }
        }
        return list;
    }();
    return cpus;
}

// The calling thread (and the threads and pools it starts) on the first n
// allowed CPUs: the library sizes its pool by the caller's CPUs.
class CpuScope {
public:
    explicit CpuScope(int n) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0; i < n; ++i) {
            CPU_SET(allowedCpus()[static_cast<size_t>(i)], &set);
        }
        require(sched_setaffinity(0, sizeof(set), &set) == 0, "sched_setaffinity failed");
    }
    ~CpuScope() {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : allowedCpus()) {
            CPU_SET(c, &set);
        }
        sched_setaffinity(0, sizeof(set), &set);
    }
    CpuScope(const CpuScope&) = delete;
    CpuScope& operator=(const CpuScope&) = delete;
};

// The host's side of a frame, kept while frames of its size run.
struct HostFrame {
    explicit HostFrame(FrameSize size) : scene(makeScene(size.width, size.height)) {
        RgbImage rgb;
        rgb.width = scene.width;
        rgb.height = scene.height;
        rgb.pixels = scene.rgb;
        yuv = yuvFromRgb(rgb, ChromaOrder::VU);
        out.resize(static_cast<size_t>(size.width) * size.height * 3);
    }
    SyntheticScene scene;
    YuvFrame yuv;
    std::vector<uint8_t> out;
};

HostFrame& hostFrame(FrameSize size) {
    static std::unique_ptr<HostFrame> frame;
    if (!frame || frame->scene.width != size.width || frame->scene.height != size.height) {
        frame.reset();
        frame = std::make_unique<HostFrame>(size);
    }
    return *frame;
}

// The log's level plans and per-tile network times, in order.
struct StageLog {
    std::vector<LevelGeometry> levels;
    std::vector<double> tileMs;
};

StageLog readStageLog() {
    StageLog log;
    std::ifstream in(kLog);
    std::string line;
    const std::string run = "model run timecost:";
    const std::string plan = "multiple:";
    while (std::getline(in, line)) {
        if (const size_t at = line.find(run); at != std::string::npos) {
            log.tileMs.push_back(std::atoll(line.c_str() + at + run.size()) / 1000.0);
        } else if (const size_t p = line.find(plan); p != std::string::npos) {
            LevelGeometry l;
            int imgW = 0;
            int imgH = 0;
            require(std::sscanf(line.c_str() + p, "multiple:%d, imgW:%d, imgH:%d, blockNum:%d, procImgW:%d, procImgH:%d",
                                &l.multiple, &imgW, &imgH, &l.blockNum, &l.width, &l.height) == 6,
                    "unreadable level line: " + line);
            log.levels.push_back(l);
        }
    }
    return log;
}

// Sections of one frame keyed by their path below "SoravelProcess"
// ("ext", "iuAlgo.process/merge#3"); a name repeated within its parent is
// numbered from 1 in opening order.
std::vector<std::pair<std::string, double>> sectionTimes(const std::vector<ProfileSection>& sections) {
    require(!sections.empty() && sections.front().name == "SoravelProcess" && sections.front().depth == 0,
            "the profile does not start with the frame's section");
    std::vector<std::string> parentOf(sections.size());
    std::vector<std::string> open;  // names along the innermost open path
    std::map<std::string, int> count;
    for (size_t i = 0; i < sections.size(); ++i) {
        const ProfileSection& s = sections[i];
        require(s.closed, "section " + s.name + " was left open");
        open.resize(static_cast<size_t>(s.depth));
        std::string parent;
        for (size_t k = 1; k < open.size(); ++k) {
            parent += (parent.empty() ? "" : "/") + open[k];
        }
        parentOf[i] = parent;
        ++count[parent + "/" + s.name];
        open.push_back(s.name);
    }
    std::map<std::string, int> seen;
    std::vector<std::pair<std::string, double>> times;
    for (size_t i = 1; i < sections.size(); ++i) {
        const ProfileSection& s = sections[i];
        require(s.depth >= 1, "a second outermost section " + s.name);
        const std::string id = parentOf[i] + "/" + s.name;
        std::string key = parentOf[i].empty() ? s.name : id;
        if (count[id] > 1) {
            key += "#" + std::to_string(++seen[id]);
        }
        times.emplace_back(key, s.durationUs() / 1000.0);
    }
    times.emplace(times.begin(), "frame", sections.front().durationUs() / 1000.0);
    return times;
}

struct FrameRecord {
    std::vector<std::pair<std::string, double>> sections;  // "frame" first
    StageLog log;
    long minorFaults = 0;
};

FrameRecord runFrame(void* handle, SorvProcessParams& params) {
    std::ofstream(kProfile, std::ios::trunc).close();
    std::ofstream(kLog, std::ios::trunc).close();
    params.focusDisparity = SyntheticScene::kSubjectDisparity;
    params.degreeOfBlur = kBlur;
    const long faults = minorFaults();
    requireStatus(sorvProcess(handle, &params), "sorvProcess");
    FrameRecord r;
    r.minorFaults = minorFaults() - faults;
    r.sections = sectionTimes(readProfile(kProfile));
    r.log = readStageLog();
    size_t tiles = 0;
    for (const LevelGeometry& l : r.log.levels) {
        tiles += static_cast<size_t>(l.blockNum) * l.blockNum;
    }
    require(!r.log.levels.empty() && tiles == r.log.tileMs.size(),
            "the log holds " + std::to_string(r.log.tileMs.size()) + " network runs for " + std::to_string(tiles) +
                " planned tiles");
    return r;
}

// The image-up network's time per level and in all.
std::vector<double> levelNetworkMs(const StageLog& log) {
    std::vector<double> levels;
    size_t tile = 0;
    for (const LevelGeometry& l : log.levels) {
        double sum = 0.0;
        for (int k = 0; k < l.blockNum * l.blockNum; ++k) {
            sum += log.tileMs[tile++];
        }
        levels.push_back(sum);
    }
    return levels;
}

// The network time inside a section, by key.
double networkMsIn(const std::string& key, const std::vector<double>& levels, double renderMs) {
    if (key == "arAlgo.process") {
        return renderMs;
    }
    if (key == "iuAlgo.process") {
        double sum = 0.0;
        for (double l : levels) {
            sum += l;
        }
        return sum;
    }
    const std::string tiles = "iuAlgo.process/process#";
    if (key.compare(0, tiles.size(), tiles) == 0) {
        const size_t level = std::stoul(key.substr(tiles.size()));
        return level >= 1 && level <= levels.size() ? levels[level - 1] : 0.0;
    }
    return 0.0;
}

struct Result {
    double ownMs = 0.0;
    double floorMs = 0.0;     // at the participants' memcpy rate
    double oneFloorMs = 0.0;  // at one thread's
    double imageUpMs = 0.0;
    double faultsPerFrame = 0.0;
    double peakMiB = 0.0;
    double growthMiB = 0.0;
    double tailMs = 0.0;  // the "ext" section: resize to the frame, conversion, copy (and the detail)
};
// By configuration and frame size, then by participant count.
std::map<std::string, std::map<int, Result>> gResults;

std::string sizeText(FrameSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

void printSections(const std::vector<FrameRecord>& frames, const std::map<std::string, double>& bytes,
                   double renderMs, double bytesPerMs) {
    std::printf("  %-34s %9s %9s %9s %9s %9s %8s\n", "section", "ms", "net ms", "own ms", "MB", "floor ms",
                "x floor");
    for (size_t i = 0; i < frames.front().sections.size(); ++i) {
        const std::string& key = frames.front().sections[i].first;
        std::vector<double> ms;
        std::vector<double> net;
        for (const FrameRecord& f : frames) {
            require(f.sections.size() == frames.front().sections.size() && f.sections[i].first == key,
                    "frames differ in their sections");
            ms.push_back(f.sections[i].second);
            net.push_back(key == "frame" ? 0.0 : networkMsIn(key, levelNetworkMs(f.log), renderMs));
        }
        const double own = median(ms) - median(net);
        const int depth = static_cast<int>(std::count(key.begin(), key.end(), '/'));
        const std::string label = std::string(2 * depth, ' ') + key.substr(key.rfind('/') + 1);
        const auto known = bytes.find(key);
        if (known == bytes.end() || known->second <= 0.0) {
            std::printf("  %-34s %9.2f %9.2f %9.2f %9s %9s %8s\n", label.c_str(), median(ms), median(net), own,
                        key == "frame" ? "" : known == bytes.end() ? "?" : "0", "", "");
            continue;
        }
        const double floorMs = known->second / bytesPerMs;
        std::printf("  %-34s %9.2f %9.2f %9.2f %9.1f %9.2f %8.2f\n", label.c_str(), median(ms), median(net), own,
                    known->second / 1e6, floorMs, own / floorMs);
    }
}

void BM_Frame(benchmark::State& state, const std::string& config, FrameSize size, int participants) {
    CpuScope cpus(participants);
    HostFrame& f = hostFrame(size);
    const int side = std::max(size.width, size.height);
    const double bytesPerMs = memcpyBytesPerSecond(participants) / 1000.0;
    const double oneBytesPerMs = participants == 1 ? bytesPerMs : memcpyBytesPerSecond(1) / 1000.0;

    double renderMs = 0.0;
    {
        ShippedModel render(modelPath(config, "aiRender.knrt.json"));
        feedRender(render, f.scene, kBlur, side);
        render.runMicros();
        render.checkOutput();
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) {
            runs.push_back(render.runMicros() / 1000.0);
        }
        renderMs = median(runs);
    }

    SorvCreateParams create{5, false, nullptr};  // verbose: the level plans and per-tile network times
    void* handle = sorvCreate(&create);
    require(handle != nullptr, "sorvCreate failed");
    const std::string folder = configFolder(config);
    const SorvInitParams init{folder.c_str()};
    requireStatus(sorvInit(handle, &init), "sorvInit of " + folder);
    SorvProcessParams p{};
    p.inYuvImage = yenoImage{18, size.width, size.height, {f.yuv.luma(), f.yuv.chroma()}, {size.width, size.width}};
    p.inDispImage = yenoImage{9, size.width, size.height, {f.scene.disparity.data()}, {size.width}};
    p.soravelImage = yenoImage{2, size.width, size.height, {f.out.data()}, {3 * size.width}};

    resetPeakResident();
    const double residentBefore = statusMiB("VmRSS");
    const FrameRecord first = runFrame(handle, p);
    Result result;
    result.peakMiB = statusMiB("VmHWM");
    result.growthMiB = result.peakMiB - residentBefore;

    std::vector<FrameRecord> frames;
    for (auto _ : state) {
        frames.push_back(runFrame(handle, p));
        state.SetIterationTime(frames.back().sections.front().second / 1000.0);
    }
    requireStatus(sorvUninit(handle), "sorvUninit");
    requireStatus(sorvDestory(handle), "sorvDestory");

    FrameGeometry geometry{size.width, size.height, size.width, size.height, first.log.levels};
    const std::map<std::string, double> bytes = essentialBytes(geometry);
    std::vector<double> frameMs;
    std::vector<double> imageUpMs;
    std::vector<double> faults;
    for (const FrameRecord& r : frames) {
        frameMs.push_back(r.sections.front().second);
        double sum = 0.0;
        for (double ms : r.log.tileMs) {
            sum += ms;
        }
        imageUpMs.push_back(sum);
        faults.push_back(static_cast<double>(r.minorFaults));
    }
    result.imageUpMs = median(imageUpMs);
    result.ownMs = median(frameMs) - result.imageUpMs - renderMs;
    result.floorMs = frameEssentialBytes(bytes) / bytesPerMs;
    result.oneFloorMs = frameEssentialBytes(bytes) / oneBytesPerMs;
    result.faultsPerFrame = median(faults);
    std::vector<double> tailMs;
    for (const FrameRecord& r : frames) {
        for (const auto& [key, ms] : r.sections) {
            if (key == "ext" || (key.size() > 4 && key.compare(key.size() - 4, 4, "/ext") == 0)) {
                tailMs.push_back(ms);
            }
        }
    }
    require(tailMs.size() == frames.size(), "a frame without its \"ext\" section");
    result.tailMs = median(tailMs);
    gResults[config + " " + sizeText(size)][participants] = result;

    std::printf("%s %s, %d participant%s, memcpy %.1f GB/s on as many threads, %.1f GB/s on one (read + write)\n",
                config.c_str(), sizeText(size).c_str(), participants, participants == 1 ? "" : "s", bytesPerMs / 1e6,
                oneBytesPerMs / 1e6);
    printSections(frames, bytes, renderMs, bytesPerMs);
    state.counters["own ms"] = result.ownMs;
    state.counters["own floor ms"] = result.floorMs;
    state.counters["own x floor"] = result.ownMs / result.floorMs;
    state.counters["own x floor(1)"] = result.ownMs / result.oneFloorMs;
    state.counters["net image-up ms"] = result.imageUpMs;
    state.counters["net render ms"] = renderMs;
    state.counters["faults 1st"] = static_cast<double>(first.minorFaults);
    state.counters["faults/frame"] = result.faultsPerFrame;
    state.counters["peak MiB"] = result.peakMiB;
    state.counters["growth MiB"] = result.growthMiB;
}

void BM_RenderOperator(benchmark::State& state, const std::string& config) {
    ShippedModel m(modelPath(config, "aiRender.knrt.json"));
    feedRender(m, hostFrame(kSizes[1]).scene, kBlur, kSizes[1].width);
    for (auto _ : state) {
        state.SetIterationTime(m.runMicros() / 1e6);
    }
    m.checkOutput();
}

void BM_ImageUpOperator(benchmark::State& state, const std::string& config) {
    ShippedModel m(modelPath(config, "imgUp.knrt.json"));
    feedImageUp(m, hostFrame(kSizes[1]).scene, kBlur, kSizes[1].width);
    std::vector<double> ms;
    const long faults = minorFaults();
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        ms.push_back(m.runMicros() / 1000.0);
        state.SetIterationTime(ms.back() / 1000.0);
    }
    const double runs = static_cast<double>(ms.size());
    state.counters["faults/frame"] = static_cast<double>(minorFaults() - faults) / runs * kTilesPerFrame;
    state.counters["cpu ms/frame"] = (processCpuSeconds() - cpu) * 1000.0 / runs * kTilesPerFrame;
    m.checkOutput();
    state.counters["per frame ms"] = median(ms) * kTilesPerFrame;
}

void printSummary() {
    if (gResults.empty()) {
        return;
    }
    std::printf("\nOwn work (frame minus both networks), median ms, and its multiple of the floor\n");
    std::printf("%-22s", "");
    for (int n = 1; n <= kMaxParticipants; ++n) {
        std::printf(" %12s", ("P=" + std::to_string(n)).c_str());
    }
    std::printf(" %9s %8s %9s %8s %9s %9s %10s\n", "speed-up", "x floor", "x floor1", "faults", "peak MiB", "growth",
                "image-up");
    for (const auto& [name, byCount] : gResults) {
        std::printf("%-22s", name.c_str());
        for (int n = 1; n <= kMaxParticipants; ++n) {
            const auto r = byCount.find(n);
            if (r == byCount.end()) {
                std::printf(" %12s", "-");
            } else {
                std::printf(" %6.1f (%3.1fx)", r->second.ownMs, r->second.ownMs / r->second.floorMs);
            }
        }
        const Result& most = byCount.rbegin()->second;
        const auto one = byCount.find(1);
        std::string speedUp = "-";
        if (one != byCount.end() && byCount.size() > 1) {
            speedUp = std::to_string(one->second.ownMs / most.ownMs).substr(0, 4) + "x";
        }
        std::printf(" %9s %7.2fx %8.2fx %8.0f %9.0f %9.0f %10.1f\n", speedUp.c_str(), most.ownMs / most.floorMs,
                    most.ownMs / most.oneFloorMs, most.faultsPerFrame, most.peakMiB, most.growthMiB, most.imageUpMs);
    }
    // The tail with the in-focus detail against its peer without it, same size and participants.
    for (const auto& [name, byCount] : gResults) {
        const size_t space = name.find(' ');
        const auto peer = gResults.find(name.substr(0, space) + kDetailOff + name.substr(space));
        if (peer == gResults.end()) {
            continue;
        }
        for (const auto& [n, r] : byCount) {
            const auto p = peer->second.find(n);
            if (p != peer->second.end()) {
                std::printf("tail of %s, P=%d: %.2f ms with the in-focus detail, %.2f ms without: %.2fx\n",
                            name.c_str(), n, r.tailMs, p->second.tailMs, r.tailMs / p->second.tailMs);
            }
        }
    }
    std::printf("(P=n: n participants, own work ms and its multiple of the floor at n threads' memcpy rate; "
                "speed-up from 1 to the most participants; the other columns at the most participants: the multiple "
                "of the floor at n threads' and at one thread's memcpy rate, minor faults per frame from the second "
                "frame, peak resident memory and its growth over the first frame in MiB, image-up network ms per "
                "frame)\n");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SORAVEL_PROFILE_FILE", kProfile.c_str(), 1);
    setenv("SORAVEL_LOG_FILE", kLog.c_str(), 1);
    const int participants = std::min<int>(kMaxParticipants, static_cast<int>(allowedCpus().size()));
    for (const char* config : kConfigs) {
        benchmark::RegisterBenchmark((std::string("BM_RenderOperator/") + config).c_str(), BM_RenderOperator,
                                     std::string(config))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_ImageUpOperator/") + config).c_str(), BM_ImageUpOperator,
                                     std::string(config))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const FrameSize& size : kSizes) {
        for (const char* config : kConfigs) {
            for (int n = 1; n <= participants; ++n) {
                const std::string name =
                    std::string("BM_Frame/") + config + "/" + sizeText(size) + "/participants:" + std::to_string(n);
                benchmark::RegisterBenchmark(name.c_str(), BM_Frame, std::string(config), size, n)
                    ->UseManualTime()
                    ->Iterations(kTimedFrames)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    std::remove(kProfile.c_str());
    std::remove(kLog.c_str());
    for (const auto& [config, folder] : gMadeFolders) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return 0;
}
