// Initialisation: the configuration file, the two network records and the
// stages brought up in order.
#include <string>
#include <utility>

#include "algo/soravel_algo.h"
#include "common/clock.h"
#include "common/format_path.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/probe.h"
#include "imageup/img_up_params.h"
#include "render/ai_render_params.h"
#include "runtime/tensor_image.h"

namespace {

constexpr const char* kLabel = "SoravelAlgo";
constexpr const char* kConfigFileName = "Soravel.json";
// Texts of the configuration are read up to this many characters.
constexpr int32_t kTextLimit = static_cast<int32_t>(kPathTextSize) - 1;

// Reads one text value; `out` keeps its value when the read fails.
int32_t readText(const JsonReader& reader, const char* key, std::string& out) {
    char text[kPathTextSize] = {};
    const int32_t ret = reader.getString(key, text, kTextLimit);
    // The text goes through a local buffer and is copied only on success, so a default already in
    // `out` survives a failed read.
    if (ret == SORV_STATUS_OK) {
        out = text;
    }
    return ret;
}

// name, allocMem and memType of one node, all three read; the OR of the reads.
int32_t readNode(const JsonReader& reader, const char* nameKey, const char* allocKey, const char* memKey,
                 NodeCfg& node) {
    int32_t allocMem = 0;
    // No early exit: all three keys are tried and the statuses merged. The node may be partly
    // filled on failure, so callers append it only when the result is 0.
    int32_t ret = readText(reader, nameKey, node.name);
    ret |= reader.getInt(allocKey, &allocMem);
    ret |= reader.getInt(memKey, &node.memType);
    // The file holds a number here, and any value but 0 counts as true.
    node.allocMem = allocMem != 0;
    return ret;
}

// The optional switch of the in-focus detail at full resolution: absent or 0
// off, 1 on. Another number, a fraction, a text or true is refused with 3,
// the switch staying off.
int32_t readFullResInFocus(const JsonReader& reader, bool* on) {
    constexpr const char* kKey = "fullResInFocus";
    *on = false;
    double number = 0.0;
    // A failed read is taken as an absent key, which is no error: the switch has just been set to
    // off and stays so.
    if (reader.getDouble(kKey, &number) != SORV_STATUS_OK) {
        return SORV_STATUS_OK;
    }
    int32_t integer = 0;
    // The status is not needed, as the integer counts only if it equals the number read above. A
    // value of 1 gives 1 and 1.0 and passes; 0.5 can equal no integer; 2 matches but is out of
    // range; true gives 1 against 0.0 and is refused.
    reader.getInt(kKey, &integer);
    char text[kPathTextSize] = {};
    // Text needs its own test: getDouble gives 0 for it, so comparing the numbers alone could let
    // a text pass as a plain 0.
    const bool isText = reader.getString(kKey, text, kTextLimit) == SORV_STATUS_OK;
    if (!isText && static_cast<double>(integer) == number && (integer == 0 || integer == 1)) {
        *on = integer == 1;
        return SORV_STATUS_OK;
    }
    // getInt reads true as 1 where getDouble, for anything but a number, gives 0.
    char value[kPathTextSize];
    // Text comes first because its number is 0 as well; only then does the pair 0.0 and 1 point to
    // true.
    if (isText) {
        formatPath(value, "'%s'", text);
    } else if (number == 0.0 && integer == 1) {
        formatPath(value, "%s", "true");
    } else {
        formatPath(value, "%.10g", number);
    }
    LOGE(kLabel, "getJsonData", "read json %s failed! value %s, expected 0 or 1", kKey, value);
    return SORV_STATUS_INVALID_PARAM;
}

}  // namespace

// Runs in a fixed order: guard, configuration, render stage, image-up stage, platform flag. The
// first failure ends it. A stage's own code goes no further than here, as either stage failing is
// reported as 5, while codes from the configuration are passed on unchanged.
int32_t SoravelAlgo::init(const SorvInitParams& params) {
    const int64_t start = nowMicros();
    ProbeSection initSection("SoravelInit");
    ProbeSection phase("init");
    LOGD(kLabel, "init", "configPath:%s", params.configPath);
    // The stages point into their networks' buffers and the tuning values
    // belong to those networks: a second configuration waits for uninit.
    if (arAlgo.knrtHelper.initialised() || iuAlgo.knrtHelper.initialised()) {
        // Refused before the file is read, because getJsonData writes straight into the members
        // that belong to the networks still held.
        LOGE(kLabel, "init", "already initialised! configPath %s, uninit first", params.configPath);
        return SORV_STATUS_INVALID_PARAM;
    }

    // Fresh records for each call: reading a section appends to its node lists, so a reused record
    // would collect the nodes twice.
    KnrtInitParams arKnrt;
    KnrtInitParams iuKnrt;
    // On failure no stage has been touched yet, but tuning members read before the failing step
    // already hold their new values.
    int32_t ret = getJsonData(params.configPath, arKnrt, iuKnrt);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "init", "getJsonData failed ret:%d", ret);
        return ret;
    }
    LOGD(kLabel, "init",
         "degOfBlBm:%d, degOfSpot:%d, scale:arInputScale:%.10lf, arOutputScale:%.10lf, iuInputScale:%.10lf, "
         "iuOutputScale:%.10lf, arInputZeroPt:%d,\t\t\tarOutputZeroPt:%d, iuInputZeroPt:%d, iuOutputZeroPt:%d",
         degOfBlBm, degOfSpot, arInputScale, arOutputScale, iuInputScale, iuOutputScale, arInputZeroPt,
         arOutputZeroPt, iuInputZeroPt, iuOutputZeroPt);
    LOGD(kLabel, "init", "fullResInFocus:%d", fullResInFocus ? 1 : 0);

    // Only the render network decides the tensor format of the frames.
    const int32_t renderInferType = arKnrt.inferType;
    AIRenderInitParams arParams;
    arParams.arInputScale = arInputScale;
    arParams.arOutputScale = arOutputScale;
    arParams.arInputZeroPt = arInputZeroPt;
    arParams.arOutputZeroPt = arOutputZeroPt;
    // The record must not be read after this move, hence the copy of inferType taken above.
    arParams.knrtParams = std::move(arKnrt);
    phase.reset("arAlgo");
    if (arAlgo.init(arParams) != SORV_STATUS_OK) {
        LOGE(kLabel, "init", "arAlgo fail to init");
        return SORV_STATUS_NO_MEMORY;
    }

    ImgUpInitParams iuParams;
    // The render network's output scale and zero point go to this stage too, from the same members
    // as above, so both stages work with one pair of values.
    iuParams.arOutputScale = arOutputScale;
    iuParams.iuInputScale = iuInputScale;
    iuParams.iuOutputScale = iuOutputScale;
    iuParams.arOutputZeroPt = arOutputZeroPt;
    iuParams.iuInputZeroPt = iuInputZeroPt;
    iuParams.iuOutputZeroPt = iuOutputZeroPt;
    iuParams.knrtParams = std::move(iuKnrt);
    phase.reset("iuAlgo");
    // A failure here does not take the render stage down again, so uninit has to come before
    // another init.
    if (iuAlgo.init(iuParams) != SORV_STATUS_OK) {
        LOGE(kLabel, "init", "iuAlgo fail to init");
        return SORV_STATUS_NO_MEMORY;
    }

    // Set last, so a first init that fails in either stage leaves the flag at 0.
    platmFlag = platformFlagOfInferType(renderInferType);
    LOGD(kLabel, "init", "SRVtimecost:%ld us", static_cast<long>(nowMicros() - start));
    return SORV_STATUS_OK;
}

// Works in groups: tuning values into the members, the optional switch, then both network records.
// Each group must succeed before the next is read, so a bad tuning value leaves the records as
// they came in. Both records should arrive with empty node lists.
int32_t SoravelAlgo::getJsonData(const char* configPath, KnrtInitParams& arParams, KnrtInitParams& iuParams) {
    char path[kPathTextSize];
    formatPath(path, "%s/%s", configPath, kConfigFileName);
    JsonReader reader;
    int32_t ret = reader.load(path);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "getJsonData", "load json file '%s' failed! ret %d", path, ret);
        return ret;
    }

    // Every value is read, so one missing key leaves the others stored.
    ret = reader.getInt("degOfBlurBenchMark", &degOfBlBm);
    // Statuses are merged by OR: two missing values give 2 | 2 = 2, but different codes would
    // blend into a number that is neither.
    ret |= reader.getInt("degOfSpot", &degOfSpot);
    ret |= reader.getDouble("arInputScale", &arInputScale);
    ret |= reader.getDouble("arOutputScale", &arOutputScale);
    ret |= reader.getDouble("iuInputScale", &iuInputScale);
    ret |= reader.getDouble("iuOutputScale", &iuOutputScale);
    ret |= reader.getInt("arInputZeroPt", &arInputZeroPt);
    ret |= reader.getInt("arOutputZeroPt", &arOutputZeroPt);
    ret |= reader.getInt("iuInputZeroPt", &iuInputZeroPt);
    ret |= reader.getInt("iuOutputZeroPt", &iuOutputZeroPt);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "getJsonData", "read json degOfBlurBenchMark, degOfSpot or scale failed! ret %d", ret);
        return ret;
    }
    ret = readFullResInFocus(reader, &fullResInFocus);
    if (ret != SORV_STATUS_OK) {
        return ret;
    }

    ret = createKnrtInitParams(reader, "ARNET", arParams);
    // Read even if the first section failed, so one run logs the problems of both.
    ret |= createKnrtInitParams(reader, "IUNET", iuParams);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, "getJsonData", "createKnrtInitParams failed! ret %d", ret);
        return ret;
    }

    // Model files live in the configuration folder, whatever the file says.
    const std::string file = path;
    // Keeps everything up to and including the last slash: configPath "/a/b" gives "/a/b/", and a
    // modelPath of "net.bin" becomes "/a/b/net.bin". A modelPath with a leading slash is still
    // placed below the folder.
    const std::string prefix = file.substr(0, file.rfind('/') + 1);
    arParams.modelPath = prefix + arParams.modelPath;
    iuParams.modelPath = prefix + iuParams.modelPath;
    LOGV(kLabel, "getJsonData", "AR modelPath:%s, IU modelPath:%s", arParams.modelPath.c_str(),
         iuParams.modelPath.c_str());
    return SORV_STATUS_OK;
}

// Builds each key from the section name and a fixed suffix, and stops at the first failing step,
// so params may be partly filled then and should be dropped by the caller.
int32_t SoravelAlgo::createKnrtInitParams(const JsonReader& reader, const char* net, KnrtInitParams& params) {
    constexpr const char* kFunction = "createKnrtInitParams";
    char key[kPathTextSize];

    formatPath(key, "%s.modelPath", net);
    int32_t ret = readText(reader, key, params.modelPath);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, kFunction, "read json %s,modelPath failed! ret %d", net, ret);
        return ret;
    }

    int32_t nodeNum = 0;
    formatPath(key, "%s.iNodeNum", net);
    ret = reader.getInt(key, &nodeNum);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, kFunction, "read json ARNET.iNodeNum failed! ret %d", ret);
        return ret;
    }

    // Nodes are numbered from 0: a count of 2 reads name_0 and name_1. A count above the nodes
    // present fails at the first missing key; 0 or less adds no input node and is no error.
    for (int32_t i = 0; i < nodeNum; ++i) {
        char nameKey[kPathTextSize];
        char allocKey[kPathTextSize];
        char memKey[kPathTextSize];
        formatPath(nameKey, "%s.iNodeCfgs.name_%d", net, i);
        formatPath(allocKey, "%s.iNodeCfgs.allocMem_%d", net, i);
        formatPath(memKey, "%s.iNodeCfgs.memType_%d", net, i);
        NodeCfg node;
        ret = readNode(reader, nameKey, allocKey, memKey, node);
        if (ret != SORV_STATUS_OK) {
            LOGE(kLabel, kFunction, "read json ARNET.iNodeCfgs failed! ret %d", ret);
            return ret;
        }
        LOGV(kLabel, kFunction, "inNode:name:%s, memType:%d, allocMem:%d", node.name.c_str(), node.memType,
             node.allocMem ? 1 : 0);
        // Moved only after the log line has used the name. The list keeps the order of the key
        // numbers.
        params.iNodeCfgs.push_back(std::move(node));
    }

    char nameKey[kPathTextSize];
    char allocKey[kPathTextSize];
    char memKey[kPathTextSize];
    formatPath(nameKey, "%s.oNodeCfgs.name", net);
    formatPath(allocKey, "%s.oNodeCfgs.allocMem", net);
    formatPath(memKey, "%s.oNodeCfgs.memType", net);
    // There is one output node and no count for it, so its keys carry no number.
    NodeCfg outNode;
    ret = readNode(reader, nameKey, allocKey, memKey, outNode);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, kFunction, "read json ARNET.oNodeCfgs failed! ret %d", ret);
        return ret;
    }
    LOGV(kLabel, kFunction, "outNode:name:%s, memType:%d, allocMem:%d", outNode.name.c_str(), outNode.memType,
         outNode.allocMem ? 1 : 0);
    params.oNodeCfgs.push_back(std::move(outNode));

    // Held in a local until inferType has been read too, so a failure of either leaves the
    // record's session name as it was.
    std::string sessionName;
    formatPath(key, "%s.sessionName", net);
    ret = readText(reader, key, sessionName);
    formatPath(key, "%s.inferType", net);
    ret |= reader.getInt(key, &params.inferType);
    if (ret != SORV_STATUS_OK) {
        LOGE(kLabel, kFunction, "read json ARNET sessionName or inferType failed! ret %d", ret);
        return ret;
    }
    params.sessionName = std::move(sessionName);
    LOGV(kLabel, kFunction, "sessionName:%s, inferType:%d", params.sessionName.c_str(), params.inferType);
    return SORV_STATUS_OK;
}
