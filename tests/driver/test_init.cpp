// Initialisation through the exported functions: the shipped configuration
// folders, folder and model path forms, and every way a configuration fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver_support.h"

namespace {

using namespace driver_test;

// The three prefixes are matched byte for byte, with the spaces that pad the function name, so a
// change of the log's column widths fails the tests that use them.
constexpr const char* kInitLine = "[SoravelAlgo ] init            ";
constexpr const char* kJsonLine = "[SoravelAlgo ] getJsonData     ";
constexpr const char* kNetLine = "[SoravelAlgo ] createKnrtInitParams ";

// A frame on a handle that is not ready is refused before anything else.
void expectFramesRefused(const Handle& handle) {
    // The size is valid, so the refusal rests on the platform flag: it must be 0 after a failed
    // init, even one that had already read the configuration. The checks are EXPECTs, which let
    // the calling test go on to its next case.
    HostFrame frame(64, 48, kNV21);
    LogCapture capture;
    EXPECT_EQ(handle.process(frame), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(capture.contains("platmFlag:0, yuvImg:w_h:64,48\n")) << capture.text();
}

// Each folder is given with and without a trailing slash. The driver adds its own slash either
// way, so "folder/" leads to "folder//imgUp.knrt.json", which the file system reads like a single
// slash.
TEST(Init, ShippedFoldersOfBothPlatforms) {
    for (const int platform : {1, 2}) {
        for (const std::string suffix : {"", "/"}) {
            const std::string folder = shippedConfig(platform) + suffix;
            Handle handle(5);
            LogCapture capture;
            ASSERT_EQ(handle.init(folder), SORV_STATUS_OK) << folder << "\n" << capture.text();
            // The folder as given, then a slash: a trailing one doubles.
            const std::string prefix = folder + "/";
            EXPECT_TRUE(capture.contains(std::string(kInitLine) + "configPath:" + folder + "\n")) << capture.text();
            EXPECT_TRUE(capture.contains(std::string(kJsonLine) + "AR modelPath:" + prefix +
                                         "aiRender.knrt.json, IU modelPath:" + prefix + "imgUp.knrt.json\n"))
                << capture.text();
            EXPECT_TRUE(capture.contains(std::string(kNetLine) + "inNode:name:ar_defocusMap, memType:1, allocMem:1\n"))
                << capture.text();
            EXPECT_TRUE(capture.contains(std::string(kNetLine) + "outNode:name:ar_outImg, memType:1, allocMem:1\n"))
                << capture.text();
            // The shipped configurations use inference type 6 for platform 1 and 7 for platform 2,
            // hence the sum.
            EXPECT_TRUE(capture.contains(std::string(kNetLine) + "sessionName:imgUp, inferType:" +
                                         std::to_string(platform + 5) + "\n"))
                << capture.text();
            EXPECT_TRUE(capture.contains(std::string(kInitLine) + "SRVtimecost:")) << capture.text();
            // A successful init may not log any error, even though this handle logs its other
            // lines.
            EXPECT_FALSE(capture.contains("E/Soravel")) << capture.text();
        }
    }
}

// Only three values are changed; the other scales and the zero points are those of the shipped
// platform 2 file. Scales are printed with ten decimals, and the tabs within the line are part of
// what is matched.
TEST(Init, TuningValuesAsReadAreLogged) {
    ConfigCopy config(2);
    config.setNumber("degOfSpot", 30.9);  // integers are cut toward zero
    config.setNumber("degOfBlurBenchMark", 12);
    config.setNumber("arInputScale", 0.5);
    config.save();
    Handle handle(4);
    LogCapture capture;
    ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK) << capture.text();
    EXPECT_TRUE(capture.contains(std::string(kInitLine) +
                                 "degOfBlBm:12, degOfSpot:30, scale:arInputScale:0.5000000000, "
                                 "arOutputScale:0.0000305185, iuInputScale:0.0000305185, iuOutputScale:0.0000305185, "
                                 "arInputZeroPt:0,\t\t\tarOutputZeroPt:0, iuInputZeroPt:0, iuOutputZeroPt:0\n"))
        << capture.text();
}

// A model path with a leading slash is still appended to the folder and its slash. Init succeeds
// because the doubled slash names the same file; taken as an absolute path, it would point at the
// root of the file system instead.
TEST(Init, ModelPathsStayInsideTheConfigurationFolder) {
    ConfigCopy config(1);
    config.setText("ARNET.modelPath", "/aiRender.knrt.json");
    config.save();
    Handle handle(5);
    LogCapture capture;
    EXPECT_EQ(handle.init(config.path()), SORV_STATUS_OK) << capture.text();
    EXPECT_TRUE(capture.contains("AR modelPath:" + config.path() + "//aiRender.knrt.json, IU modelPath:" +
                                 config.path() + "/imgUp.knrt.json\n"))
        << capture.text();
}

TEST(Init, FailuresReportTheirStepAndLeaveTheHandleRefusingFrames) {
    struct Case {
        const char* name;
        // Has to leave the file on disk in its final state, since the loop does not save. The
        // cases that edit keys therefore end with save(), while "not json" writes the file
        // directly and must not call it, or the broken text would be replaced.
        std::function<void(ConfigCopy&)> edit;
        int32_t status;
        std::vector<std::string> lines;  // error lines, in the order written
    };
    // All the top-level keys share this one line, so the first and the last key of the group stand
    // for the rest here; EveryKeyIsRequired goes through them one by one.
    const std::string missingKey = "read json degOfBlurBenchMark, degOfSpot or scale failed! ret 2\n";
    const std::string netFailed = "createKnrtInitParams failed! ret 2\n";
    const std::string jsonFailed = "getJsonData failed ret:2\n";
    // The lines run from the step that failed outwards: the read, then createKnrtInitParams, then
    // getJsonData, then the exported init. Failures while reading keep their status on the way up,
    // 2 or 18, whereas a network that cannot be set up ends with 5. A case may list just the first
    // few of its lines.
    const std::vector<Case> cases = {
        {"not json", [](ConfigCopy& c) { std::ofstream(c.file()) << "{\"degOfSpot\": "; }, SORV_STATUS_FILE,
         {"failed! ret 18\n", "getJsonData failed ret:18\n", "algo->init fail ret:18\n"}},
        {"first key", [](ConfigCopy& c) { c.remove("degOfBlurBenchMark"); c.save(); }, SORV_STATUS_MISSING,
         {missingKey, jsonFailed, "algo->init fail ret:2\n"}},
        {"last key", [](ConfigCopy& c) { c.remove("iuOutputZeroPt"); c.save(); }, SORV_STATUS_MISSING,
         {missingKey, jsonFailed}},
        {"render section", [](ConfigCopy& c) { c.remove("ARNET"); c.save(); }, SORV_STATUS_MISSING,
         {"read json ARNET,modelPath failed! ret 2\n", netFailed, jsonFailed}},
        {"model path", [](ConfigCopy& c) { c.remove("IUNET.modelPath"); c.save(); }, SORV_STATUS_MISSING,
         {"read json IUNET,modelPath failed! ret 2\n", netFailed}},
        {"node count", [](ConfigCopy& c) { c.remove("IUNET.iNodeNum"); c.save(); }, SORV_STATUS_MISSING,
         {"read json ARNET.iNodeNum failed! ret 2\n", netFailed}},
        {"input node", [](ConfigCopy& c) { c.remove("IUNET.iNodeCfgs.memType_3"); c.save(); }, SORV_STATUS_MISSING,
         {"read json ARNET.iNodeCfgs failed! ret 2\n", netFailed}},
        {"output node", [](ConfigCopy& c) { c.remove("ARNET.oNodeCfgs.allocMem"); c.save(); }, SORV_STATUS_MISSING,
         {"read json ARNET.oNodeCfgs failed! ret 2\n", netFailed}},
        {"render session", [](ConfigCopy& c) { c.remove("ARNET.sessionName"); c.save(); }, SORV_STATUS_MISSING,
         {"read json ARNET sessionName or inferType failed! ret 2\n", netFailed, jsonFailed}},
        {"image-up session", [](ConfigCopy& c) { c.remove("IUNET.sessionName"); c.save(); }, SORV_STATUS_MISSING,
         {"read json ARNET sessionName or inferType failed! ret 2\n", netFailed, jsonFailed}},
        {"image-up type", [](ConfigCopy& c) { c.remove("IUNET.inferType"); c.save(); }, SORV_STATUS_MISSING,
         {"read json ARNET sessionName or inferType failed! ret 2\n", netFailed}},
        {"render model", [](ConfigCopy& c) { c.setText("ARNET.modelPath", "absent.json"); c.save(); },
         SORV_STATUS_NO_MEMORY, {"[SoravelAlgo ] init            arAlgo fail to init\n", "algo->init fail ret:5\n"}},
        {"image-up model", [](ConfigCopy& c) { c.setText("IUNET.modelPath", "absent.json"); c.save(); },
         SORV_STATUS_NO_MEMORY, {"[SoravelAlgo ] init            iuAlgo fail to init\n", "algo->init fail ret:5\n"}},
        // Inference type 5 has no tensor format: the render stage cannot map its tensors.
        {"render type", [](ConfigCopy& c) { c.setNumber("ARNET.inferType", 5); c.save(); }, SORV_STATUS_NO_MEMORY,
         {"arAlgo fail to init\n", "algo->init fail ret:5\n"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Even cases run on platform 1 and odd ones on platform 2, so each case sees a single
        // platform. Inserting a case in the middle moves those after it to the other one.
        ConfigCopy config(static_cast<int>(i % 2) + 1);
        c.edit(config);
        Handle handle(1);
        LogCapture capture;
        EXPECT_EQ(handle.init(config.path()), c.status) << c.name << "\n" << capture.text();
        const std::string text = capture.text();
        size_t at = 0;
        for (const std::string& line : c.lines) {
            // Searching from the previous match enforces the order. A line that is not found
            // leaves the position where it was, so the remaining lines are still checked and
            // reported.
            const size_t found = text.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << line << "\n" << text;
            at = found == std::string::npos ? at : found;
        }
        // The render network is set up first, and its failure must end init there: a line about
        // the image-up network would show that init had gone on.
        if (c.status == SORV_STATUS_NO_MEMORY && c.lines[0].find("arAlgo") != std::string::npos) {
            EXPECT_EQ(text.find("iuAlgo fail to init"), std::string::npos) << c.name;
        }
        expectFramesRefused(handle);
    }
}

// A second init is refused until uninit: the handle keeps its networks,
// tuning values and platform, so its frames stay those of the first
// configuration; after uninit the second configuration is taken. A handle
// whose first init stopped half way holds a network too.
TEST(Init, SecondInitWaitsForUninitAndChangesNothing) {
    // The second configuration differs in platform and in its output scale: 1/16384 is 0.0000610,
    // about twice the shipped 0.0000305. Its frames therefore cannot equal those of the first,
    // which makes a configuration taken by mistake visible in the pixels.
    ConfigCopy first(1, Networks::kCopy);
    ConfigCopy second(2, Networks::kCopy);
    second.setNumber("iuOutputScale", 1.0 / 16384);
    second.save();
    ConfigCopy halfWay(1, Networks::kCopy);
    // The render network of this copy loads and the image-up model is absent, so init fails with
    // one network already held.
    halfWay.setText("IUNET.modelPath", "absent.json");
    halfWay.save();
    for (const ConfigCopy* start : {&first, &halfWay}) {
        Handle handle(1);
        const int32_t started = handle.init(start->path());
        ASSERT_EQ(started, start == &first ? SORV_STATUS_OK : SORV_STATUS_NO_MEMORY);
        HostFrame before(64, 48, kNV21);
        // Kept as the reference for the frames after each refused init. On the half-way handle the
        // frame is refused, so the reference is the untouched fill.
        ASSERT_EQ(handle.process(before), start == &first ? SORV_STATUS_OK : SORV_STATUS_INVALID_PARAM);
        // The first configuration is offered again too: init is refused because of the handle's
        // state, whatever path it is given.
        for (const ConfigCopy* again : {&second, &first}) {
            LogCapture capture;
            EXPECT_EQ(handle.init(again->path()), SORV_STATUS_INVALID_PARAM);
            // Counted rather than searched for, so that a refusal reported twice fails as well.
            EXPECT_EQ(capture.count("E/Soravel: " + std::string(kInitLine) + "already initialised! configPath " +
                                    again->path() + ", uninit first\n"),
                      1u)
                << capture.text();
            EXPECT_FALSE(capture.contains("knrtHelper")) << capture.text();
            HostFrame after(64, 48, kNV21);
            EXPECT_EQ(handle.process(after), start == &first ? SORV_STATUS_OK : SORV_STATUS_INVALID_PARAM);
            EXPECT_EQ(after.out, before.out);
        }
        // Must also release the single network of the half-way handle, as the init that follows
        // has to succeed in both cases.
        sorvUninit(handle.get());
        ASSERT_EQ(handle.init(second.path()), SORV_STATUS_OK);
        HostFrame renewed(64, 48, kNV21);
        ASSERT_EQ(handle.process(renewed), SORV_STATUS_OK);
        // The half-way handle never rendered before uninit, so a difference from its reference
        // would say nothing about the configuration.
        if (start == &first) {
            EXPECT_NE(renewed.out, before.out);  // the second configuration's output scale
        }
    }
}

// The image-up network's spot plane is filled for every tile: a spot tensor of
// three signed channels (format 0x4001), which fill cannot write, refuses the
// network at init; three unsigned channels (0x1004) can be written.
TEST(Init, SpotTensorThatCannotBeFilledRefusesTheNetwork) {
    // The same edit is made for both platforms, with opposite results: platform 2 has the signed
    // format and is refused, platform 1 the unsigned one and starts normally.
    for (const int platform : {2, 1}) {
        ConfigCopy config(platform, Networks::kCopy);
        const std::string model = config.path() + "/imgUp.knrt.json";
        cJSON* doc = cJSON_Parse(fileText(model).c_str());
        ASSERT_NE(doc, nullptr);
        const cJSON* inputs = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(
                                                                   cJSON_GetObjectItemCaseSensitive(doc, "models"), 0),
                                                               "inputs");
        // Walks cJSON's linked list of inputs. If the model has none, the loop does nothing, the
        // file stays as it was, and the refusal expected on platform 2 does not come.
        for (const cJSON* input = inputs != nullptr ? inputs->child : nullptr; input != nullptr; input = input->next) {
            if (std::string(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(input, "name"))) == "iu_degOfSpot") {
                // Index 3 is the last entry of the shape, the channel count. The call frees the
                // old number and takes ownership of the new one, so cJSON_Delete below releases it
                // with the document.
                cJSON_ReplaceItemInArray(cJSON_GetObjectItemCaseSensitive(input, "shape"), 3, cJSON_CreateNumber(3));
            }
        }
        char* text = cJSON_Print(doc);
        // The temporary stream closes at the end of the statement, so the whole text is on disk
        // before init reads the model.
        std::ofstream(model) << text;
        cJSON_free(text);
        cJSON_Delete(doc);

        Handle handle(1);
        LogCapture capture;
        if (platform == 1) {
            EXPECT_EQ(handle.init(config.path()), SORV_STATUS_OK) << capture.text();
            continue;
        }
        EXPECT_EQ(handle.init(config.path()), SORV_STATUS_NO_MEMORY);
        EXPECT_TRUE(capture.contains("[ImgUpAlgo   ] init            spot tensor wid  512 hei  512")) << capture.text();
        EXPECT_TRUE(capture.contains("cannot be filled! ret 4\n")) << capture.text();
        EXPECT_TRUE(capture.contains("iuAlgo fail to init\n")) << capture.text();
        expectFramesRefused(handle);
    }
}

// Every member of the file, removed in turn, fails with 2 and the line of the
// step that reads it; the reads after the missing one are still made, so the
// line is written once.
TEST(Init, EveryKeyIsRequired) {
    // Line of the step reading a member, by the last part of its path.
    const auto lineFor = [](const std::string& path) -> std::string {
        // For a top-level key rfind returns npos, and npos + 1 wraps to 0, so the whole path is
        // taken as the last part.
        const std::string last = path.substr(path.rfind('.') + 1);
        const bool inSection = path.find('.') != std::string::npos;
        if (!inSection && (last == "ARNET" || last == "IUNET")) {
            return "read json " + last + ",modelPath failed! ret 2\n";
        }
        if (!inSection) {
            return "read json degOfBlurBenchMark, degOfSpot or scale failed! ret 2\n";
        }
        const std::string net = path.substr(0, path.find('.'));
        // Only the modelPath line is built from the section's name; the others have the same text
        // for both sections.
        const std::vector<std::pair<std::string, std::string>> steps = {
            {"modelPath", "read json " + net + ",modelPath failed! ret 2\n"},
            {"iNodeNum", "read json ARNET.iNodeNum failed! ret 2\n"},
            {"iNodeCfgs", "read json ARNET.iNodeCfgs failed! ret 2\n"},
            {"oNodeCfgs", "read json ARNET.oNodeCfgs failed! ret 2\n"},
            {"sessionName", "read json ARNET sessionName or inferType failed! ret 2\n"},
            {"inferType", "read json ARNET sessionName or inferType failed! ret 2\n"},
        };
        for (const auto& [member, line] : steps) {
            // Finds the member anywhere in the path, so that keys nested below it lead to the same
            // step: "IUNET.iNodeCfgs.memType_3" contains ".iNodeCfgs".
            if (path.find("." + member) != std::string::npos) {
                return line;
            }
        }
        // This text is never logged, so a key that no step covers fails the count below with its
        // own name in the message.
        return "no step reads " + path;
    };
    for (const int platform : {1, 2}) {
        const std::vector<std::string> keys = ConfigCopy(platform).keys();
        // Pins the size of both shipped files at 52 keys. A key added to or dropped from them
        // fails here until the counts are changed.
        EXPECT_EQ(keys.size(), 13u + 18u + 21u);  // top level, ARNET, IUNET
        for (const std::string& key : keys) {
            // The one optional switch: without it the in-focus detail is off (tests/tail).
            if (key == "fullResInFocus") {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "platform " << platform << ", without " << key);
            // A fresh copy for each key, so that exactly one is missing at a time.
            ConfigCopy config(platform);
            config.remove(key);
            config.save();
            Handle handle(1);
            LogCapture capture;
            EXPECT_EQ(handle.init(config.path()), SORV_STATUS_MISSING) << capture.text();
            const std::string line = lineFor(key);
            // More than one would mean that the reads following the missing key each reported a
            // failure of their own.
            EXPECT_EQ(capture.count(line), 1u) << line << capture.text();
            EXPECT_TRUE(capture.contains("getJsonData failed ret:2\n")) << capture.text();
        }
    }
}

// The folder exists but is empty, so it is the file that cannot be opened. The status is the same
// as for text that is not JSON; the path in the log line tells the host where the driver looked.
TEST(Init, MissingFileNamesThePathItTried) {
    TempFolder empty("config");
    Handle handle(1);
    LogCapture capture;
    EXPECT_EQ(handle.init(empty.path()), SORV_STATUS_FILE);
    EXPECT_TRUE(capture.contains(std::string(kJsonLine) + "load json file '" + empty.path() +
                                 "/Soravel.json' failed! ret 18\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains(std::string(kInitLine) + "getJsonData failed ret:18\n")) << capture.text();
    expectFramesRefused(handle);
}

}  // namespace
