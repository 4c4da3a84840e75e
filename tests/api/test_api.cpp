// The exported functions as a host calls them, through the shared library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "log_capture.h"
#include "soravel.h"
#include "temp_folder.h"

namespace {

constexpr const char* kLogLevelKey = "vendor.yeno.ulka.soravel.debug.loglevel";
constexpr const char* kDumpKey = "vendor.yeno.ulka.soravel.dump.enable";
constexpr const char* kInterDumpKey = "vendor.yeno.ulka.soravel.inter.dump.enable";

// '#' stands for a digit, '?' for a digit or a space; anything else for itself.
bool fitsShape(const std::string& text, const std::string& shape) {
    // Equal lengths keep shape[i] in range below.
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        // The conditionals are tried left to right, so '#' and '?' in a shape can't stand for
        // themselves. With shape "?#" both " 5" and "15" fit, while "5 " does not.
        const bool fits = shape[i] == '#' ? digit : shape[i] == '?' ? digit || text[i] == ' ' : text[i] == shape[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

// Gives failure messages a readable word for a case that leaves its property unset.
const char* show(const char* text) {
    return text != nullptr ? text : "(unset)";
}

// Rebuilds a whole warning line, so the number and the condition's exact text are part of what is
// compared. The function name is padded to 15 columns but never cut: sorvInit gains seven spaces,
// while the 16 letters of sorvGetLastError push the rest one column to the right.
std::string checkLine(const char* function, int number, const char* condition) {
    char line[256];
    std::snprintf(line, sizeof(line), "W/Soravel: [undefine    ] %-15s %d: check cond '%s' failed!\n", function,
                  number, condition);
    return line;
}

TEST(NullArguments, EachFunctionWarnsWithItsCheckAndReturnsThree) {
    // The log level of the process is the one the last handle created installed.
    SorvCreateParams createParams{2, false, nullptr};
    // Level 2 lets warnings through. The handle is created before the capture starts, so its own
    // output can't mix with the expected lines.
    void* handle = sorvCreate(&createParams);
    ASSERT_NE(handle, nullptr);
    const SorvInitParams noFolder{nullptr};
    const SorvInitParams folder{"/nonexistent"};

    // The result is widened to int64_t so that one table can hold the 32-bit status codes, the
    // 64-bit last error and, for create, a pointer check reduced to 0 or 1.
    struct Case {
        const char* name;
        std::function<int64_t()> call;
        int64_t expected;
        std::string line;
    };
    // The three init cases each break one clause of this condition and keep the clauses before it
    // true, so each clause is shown to matter.
    const char* initCond = "handle != nullptr && params != nullptr && params->configPath != nullptr";
    // Several lambdas capture handle, folder and noFolder by reference, so those locals must
    // outlive the loop that calls them.
    const std::vector<Case> cases = {
        {"create", [] { return sorvCreate(nullptr) == nullptr ? 0 : 1; }, 0,
         checkLine("sorvCreate", 33, "params != nullptr")},
        {"init handle", [&] { return sorvInit(nullptr, &folder); }, 3, checkLine("sorvInit", 51, initCond)},
        {"init params", [&] { return sorvInit(handle, nullptr); }, 3, checkLine("sorvInit", 51, initCond)},
        {"init folder", [&] { return sorvInit(handle, &noFolder); }, 3, checkLine("sorvInit", 51, initCond)},
        {"process handle", [] { SorvProcessParams p{}; return sorvProcess(nullptr, &p); }, 3,
         checkLine("sorvProcess", 63, "handle != nullptr && params != nullptr")},
        {"process params", [&] { return sorvProcess(handle, nullptr); }, 3,
         checkLine("sorvProcess", 63, "handle != nullptr && params != nullptr")},
        {"uninit", [] { return sorvUninit(nullptr); }, 3, checkLine("sorvUninit", 82, "handle != nullptr")},
        {"destroy", [] { return sorvDestory(nullptr); }, 3, checkLine("sorvDestory", 94, "handle != nullptr")},
        {"abort", [] { return sorvAbort(nullptr); }, 3, checkLine("sorvAbort", 113, "handle != nullptr")},
        {"last error", [] { return sorvGetLastError(nullptr); }, 0,
         checkLine("sorvGetLastError", 125, "handle != nullptr")},
    };
    LogCapture capture;
    for (const Case& c : cases) {
        // Each comparison covers the whole captured text, so a line left over from the previous
        // case would fail the next one. It also proves that a call writes one warning and nothing
        // more.
        capture.clear();
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_EQ(capture.text(), c.line) << c.name;
    }
    EXPECT_EQ(sorvDestory(handle), 0);
}

TEST(Lifecycle, NeverInitialisedHandleRefusesFramesAndStillShutsDown) {
    SorvCreateParams createParams{1, false, nullptr};
    void* handle = sorvCreate(&createParams);
    ASSERT_NE(handle, nullptr);

    // The YUV block holds 64 * 48 = 3072 bytes for the first plane and half as many for the
    // second, which starts right behind it.
    std::vector<uint8_t> yuv(64 * 48 * 3 / 2), disp(64 * 48), out(64 * 48 * 3);
    SorvProcessParams frame{};
    frame.focusDisparity = 0;
    frame.degreeOfBlur = 0.5f;
    // Planes and strides left out of the braces become null and zero.
    frame.inYuvImage = yenoImage{18, 64, 48, {yuv.data(), yuv.data() + 64 * 48}, {64, 64}};
    frame.inDispImage = yenoImage{9, 64, 48, {disp.data()}, {64}};
    frame.soravelImage = yenoImage{2, 64, 48, {out.data()}, {64 * 3}};

    LogCapture capture;
    EXPECT_EQ(sorvProcess(handle, &frame), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(capture.contains("params is abnormal")) << capture.text();
    // The flag is still 0 because no init has succeeded. The closing newline pins the height:
    // without it a logged 480 would match as well.
    EXPECT_TRUE(capture.contains("platmFlag:0, yuvImg:w_h:64,48\n")) << capture.text();
    EXPECT_TRUE(capture.contains("[undefine    ] sorvProcess     algo->process fail ret:3\n")) << capture.text();
    EXPECT_EQ(frame.focusDisparity, 0);  // a refused frame writes nothing back

    // The abort flag is raised, but the refusal of an uninitialised handle comes first.
    EXPECT_EQ(sorvAbort(handle), 0);
    EXPECT_EQ(sorvProcess(handle, &frame), SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(sorvGetLastError(handle), 0);
    capture.clear();
    // No network was loaded, so there is none to release.
    EXPECT_EQ(sorvUninit(handle), SORV_STATUS_NO_IMPL);
    EXPECT_TRUE(capture.contains("[undefine    ] sorvUninit      algo->uninit fail ret:6\n")) << capture.text();
    capture.clear();
    EXPECT_EQ(sorvDestory(handle), 0);
    // Silence holds at this handle's level 1; at level 4 destruction does write a timing line.
    EXPECT_EQ(capture.text(), "");  // destruction needs no initialisation
}

TEST(Init, ConfigurationFolderWithoutFileFailsWithFileError) {
    SorvCreateParams createParams{1, false, nullptr};
    void* handle = sorvCreate(&createParams);
    ASSERT_NE(handle, nullptr);
    TempFolder folder("config");
    const SorvInitParams params{folder.path().c_str()};

    LogCapture capture;
    // The loader's code 18 comes back unchanged through the algorithm's init and the exported
    // call, and each of the three layers adds its own log line, checked below.
    EXPECT_EQ(sorvInit(handle, &params), SORV_STATUS_FILE);
    EXPECT_TRUE(capture.contains("load json file '" + folder.path() + "/Soravel.json' failed! ret 18\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains("[SoravelAlgo ] init            getJsonData failed ret:18\n")) << capture.text();
    EXPECT_TRUE(capture.contains("[undefine    ] sorvInit        algo->init fail ret:18\n")) << capture.text();

    // A file without the tuning values sets nothing up; the handle stays unusable for frames.
    folder.write("Soravel.json", "{}");
    capture.clear();
    // The same handle accepts a second init after a failed one. This time the file opens and
    // parses, so the failure moves on from the file error to the missing values, code 2.
    EXPECT_EQ(sorvInit(handle, &params), SORV_STATUS_MISSING);
    EXPECT_TRUE(capture.contains("algo->init fail ret:2\n")) << capture.text();
    SorvProcessParams frame{};
    EXPECT_EQ(sorvProcess(handle, &frame), SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(sorvDestory(handle), 0);
}

TEST(Create, DumpPropertyIsWrittenBackIntoTheCallersRecord) {
    struct Case {
        const char* property;  // null: not set
        bool requested, expected;
    };
    // The property can switch dumping on but not off: "0" leaves a requested true in place. "7x"
    // counts as on and "abc" as off, so a leading non-zero number is enough.
    for (const Case& c : {Case{"1", false, true}, Case{"7x", false, true}, Case{"0", false, false},
                          Case{nullptr, false, false}, Case{"0", true, true}, Case{"abc", false, false}}) {
        std::map<std::string, std::string> values;
        if (c.property != nullptr) {
            values[kDumpKey] = c.property;
        }
        // Must be in place before sorvCreate, and lasts for one pass of the loop so that no case
        // sees the property of the one before. A null property gives an empty map.
        PropertyScope props(values);
        SorvCreateParams params{0, c.requested, "/tmp/dumps"};
        void* handle = sorvCreate(&params);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(params.dumpEnable, c.expected) << show(c.property) << " requested " << c.requested;
        EXPECT_EQ(params.logLevel, 0);
        EXPECT_STREQ(params.dumpPath, "/tmp/dumps");
        EXPECT_EQ(sorvDestory(handle), 0);
    }
}

TEST(Create, LogLevelIsTheLargerOfRecordAndProperty) {
    struct Case {
        int32_t requested;
        const char* property;
        bool warnings, debug;  // lines of priority warning / debug written afterwards
    };
    // Stops before the elapsed time, which differs from run to run.
    const std::string createLine = "[SoravelAlgo ] create          dumpEnable:0, dumpPath:(null), SRVtimecost:";
    // The pairs mark the thresholds. Level 3, from 0 and "3", gives warnings without debug lines;
    // level 4 gives both. With 1 and "-1" the result is 1, too low for a warning, and with 2 and
    // no property the record alone is enough for one.
    for (const Case& c : {Case{0, "3", true, false}, Case{4, "0", true, true}, Case{0, "9", true, true},
                          Case{1, "-1", false, false}, Case{0, "-1", false, false}, Case{2, nullptr, true, false}}) {
        std::map<std::string, std::string> values;
        if (c.property != nullptr) {
            values[kLogLevelKey] = c.property;
        }
        PropertyScope props(values);
        LogCapture capture;
        SorvCreateParams params{c.requested, false, nullptr};
        void* handle = sorvCreate(&params);
        ASSERT_NE(handle, nullptr);
        // The line is written inside sorvCreate, so the new level must already be installed while
        // creation is still running.
        EXPECT_EQ(capture.contains(createLine), c.debug) << c.requested << "/" << show(c.property);
        capture.clear();
        // A cheap probe: the null check writes a warning without needing a handle, so its presence
        // shows the level now in force for the process.
        sorvAbort(nullptr);
        EXPECT_EQ(capture.contains("check cond 'handle != nullptr' failed!"), c.warnings)
            << c.requested << "/" << show(c.property);
        EXPECT_EQ(sorvDestory(handle), 0);
    }
}

TEST(Create, StagesReceiveTheHostFolderAndTheIntermediateDumpSwitch) {
    // The record asks for level 0 and no dumps, so the debug lines and the dumpEnable:1 below can
    // come from these properties alone. The value "2" shows that the switch isn't limited to "1".
    PropertyScope props({{kLogLevelKey, "4"}, {kInterDumpKey, "2"}});
    LogCapture capture;
    std::string folder = "/tmp/soravel_dumps";
    SorvCreateParams params{0, false, folder.c_str()};
    void* handle = sorvCreate(&params);
    ASSERT_NE(handle, nullptr);
    folder.assign(folder.size(), 'x');  // the handle keeps its own copy
    EXPECT_TRUE(capture.contains("[AIRenderAlgo] create          dumpPath:/tmp/soravel_dumps, dumpEnable:1\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains("[SoravelAlgo ] create          dumpEnable:1, dumpPath:/tmp/soravel_dumps, "
                                 "SRVtimecost:"))
        << capture.text();
    capture.clear();
    EXPECT_EQ(sorvUninit(handle), SORV_STATUS_NO_IMPL);  // no network was loaded
    EXPECT_TRUE(capture.contains("[SoravelAlgo ] uninit          uninit fail ret:6\n")) << capture.text();
    capture.clear();
    EXPECT_EQ(sorvDestory(handle), 0);
    EXPECT_TRUE(capture.contains("[SoravelAlgo ] destroy         SRVtimecost:")) << capture.text();
}

TEST(Version, NumbersAndStaticTexts) {
    const SorvVersion version = sorvGetVersion();
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);
    EXPECT_EQ(version.patch, 10);
    EXPECT_STREQ(version.versionText, "libSoravel V1.0.10");
    ASSERT_NE(version.buildText, nullptr);
    // "Compiled on " + the compiler's date ("Mmm dd yyyy", day space-padded) + " at " + its time.
    const std::string build = version.buildText;
    // The prefix takes 12 characters, the date 11, " at " 4 and the time 8, which makes 35. The
    // assertion stops the test here, so the indexing and substr below stay in range.
    ASSERT_EQ(build.size(), 35u) << build;
    EXPECT_EQ(build.substr(0, 12), "Compiled on ") << build;
    // The month letters are tested by case, as their values change with the build; fitsShape has
    // no sign for a letter.
    EXPECT_TRUE(std::isupper(build[12]) && std::islower(build[13]) && std::islower(build[14])) << build;
    // Position 15 is the space after the month. The 20 characters from there cover day, year and
    // time, and '?' admits the space that pads a one-digit day.
    EXPECT_TRUE(fitsShape(build.substr(15), " ?# #### at ##:##:##")) << build;
    // Both sides are char pointers, so this compares addresses and not characters.
    EXPECT_EQ(sorvGetVersion().buildText, version.buildText);  // one static text
}

}  // namespace
