/*
 * Reads a JSON model descriptor strictly and turns it into a Model. loadModelFile brings the whole
 * file into memory and hands it to parseModel, which checks the envelope and then each model
 * through readModel, readTensorList and readTensor. The readers return false at the first problem
 * and leave its JSON path and reason in *error, which the two public functions pair with a status
 * code. A missing required member reaches its reader as a null item and fails the type check
 * there. The caller's model pointer is set only when everything has passed.
 */
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <initializer_list>
#include <set>
#include <utility>

#include "knrt.h"
#include "model.h"

namespace knrt {
namespace {

// Closes the model file on every way out.
struct Descriptor {
    int fd;
    // Closes without a test, so an object may be made only from a descriptor that was opened, and
    // it must not be copied, or the file would be closed twice.
    ~Descriptor() { close(fd); }
};

constexpr const char* kFormatName = "knrt-model";
// Counted in bytes by strlen, so a name with multi-byte UTF-8 characters reaches the limit sooner.
constexpr size_t kMaxNameLength = 255;
// Applies to the inputs and to the outputs separately.
constexpr int kMaxTensors = 256;

// One row of a table that maps a name in the descriptor to a runtime code.
struct NamedCode {
    const char* name;
    int code;
};

constexpr NamedCode kLayouts[] = {
    {"native", KNRT_FORMAT_NATIVE},
    {"nhwc", KNRT_FORMAT_NHWC},
    {"nchw", KNRT_FORMAT_NCHW},
};

constexpr NamedCode kTypes[] = {
    {"float32", KNRT_TYPE_FLOAT32}, {"uint8", KNRT_TYPE_UINT8},   {"int8", KNRT_TYPE_INT8},
    {"uint16", KNRT_TYPE_UINT16},   {"int32", KNRT_TYPE_INT32},   {"int16_native", KNRT_TYPE_INT16_NATIVE},
    {"int16", KNRT_TYPE_INT16},
};

// Builds the failure text "<path>: <what>" and returns false.
bool invalid(std::string* error, const std::string& path, const std::string& what) {
    *error = path + ": " + what;
    return false;
}

// Every member must be one of `allowed`, and none may appear twice.
bool checkKeys(const cJSON* object, const std::string& path, std::initializer_list<const char*> allowed,
               std::string* error) {
    // cJSON keeps repeated members and its lookup returns the first, so without this set a second
    // value would be ignored silently.
    std::set<std::string> seen;
    for (const cJSON* member = object->child; member != nullptr; member = member->next) {
        const std::string key = member->string != nullptr ? member->string : "";
        bool known = false;
        for (const char* name : allowed) {
            known = known || key == name;
        }
        // Refusing unknown keys catches a misspelt optional one: "zeropoint" would otherwise be
        // skipped and the default 0 used.
        if (!known) {
            return invalid(error, path, "unknown key \"" + key + "\"");
        }
        if (!seen.insert(key).second) {
            return invalid(error, path, "key \"" + key + "\" given twice");
        }
    }
    return true;
}

bool readInteger(const cJSON* item, const std::string& path, int64_t min, int64_t max, int64_t* out,
                 std::string* error) {
    // cJSON_IsNumber is false for null, so an absent member ends here as well. Comparing with
    // floor accepts 2.0 and refuses 1.5.
    if (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble) ||
        std::floor(item->valuedouble) != item->valuedouble) {
        return invalid(error, path, "expected an integer");
    }
    const double value = item->valuedouble;
    // The range is tested on the double, before the cast, because converting a double that does
    // not fit in int64_t is undefined. The limits passed in this code lie within the int32 range
    // or just above it, so they are exact as doubles.
    if (value < static_cast<double>(min) || value > static_cast<double>(max)) {
        return invalid(error, path, "must lie in [" + std::to_string(min) + ", " + std::to_string(max) + "]");
    }
    *out = static_cast<int64_t>(value);
    return true;
}

bool readCode(const cJSON* item, const std::string& path, const NamedCode* table, size_t count, int* out,
              std::string* error) {
    if (!cJSON_IsString(item)) {
        return invalid(error, path, "expected a name");
    }
    for (size_t i = 0; i < count; ++i) {
        // The match is exact and case-sensitive: "NHWC" is an unknown name.
        if (std::strcmp(item->valuestring, table[i].name) == 0) {
            *out = table[i].code;
            return true;
        }
    }
    return invalid(error, path, std::string("unknown name \"") + item->valuestring + "\"");
}

bool readName(const cJSON* item, const std::string& path, std::string* out, std::string* error) {
    // The string test must come first, since valuestring is null for other kinds of item.
    if (!cJSON_IsString(item) || item->valuestring[0] == '\0' || std::strlen(item->valuestring) > kMaxNameLength) {
        return invalid(error, path, "expected a name of 1 to " + std::to_string(kMaxNameLength) + " characters");
    }
    *out = item->valuestring;
    return true;
}

bool readShape(const cJSON* item, const std::string& path, TensorShape* shape, std::string* error) {
    // All four dimensions are required, in this order whatever the layout; an NCHW tensor also
    // lists its channel last.
    if (!cJSON_IsArray(item) || cJSON_GetArraySize(item) != 4) {
        return invalid(error, path, "expected [batch, height, width, channel]");
    }
    int64_t dims[4];
    for (int i = 0; i < 4; ++i) {
        // The upper bound makes the casts to int below lossless. Only single dimensions are
        // checked here; their product is checked in readTensor, where the type is known.
        if (!readInteger(cJSON_GetArrayItem(item, i), path + "[" + std::to_string(i) + "]", 1, INT32_MAX, &dims[i],
                         error)) {
            return false;
        }
    }
    *shape = TensorShape{static_cast<int>(dims[0]), static_cast<int>(dims[1]), static_cast<int>(dims[2]),
                         static_cast<int>(dims[3])};
    return true;
}

// Fills *t step by step, so after a failure it may be half set and must be dropped.
bool readTensor(const cJSON* item, const std::string& path, TensorDesc* t, std::string* error) {
    if (!cJSON_IsObject(item)) {
        return invalid(error, path, "expected a tensor object");
    }
    // The chain stops at the first failure, so *error keeps the first reason. The keys are checked
    // first so that a duplicate or unknown one is reported before any value.
    if (!checkKeys(item, path, {"name", "shape", "layout", "type", "scale", "zeroPoint"}, error) ||
        !readName(cJSON_GetObjectItemCaseSensitive(item, "name"), path + ".name", &t->name, error) ||
        !readShape(cJSON_GetObjectItemCaseSensitive(item, "shape"), path + ".shape", &t->shape, error) ||
        !readCode(cJSON_GetObjectItemCaseSensitive(item, "type"), path + ".type", kTypes, std::size(kTypes), &t->type,
                  error)) {
        return false;
    }
    // Set before the optional "layout" is read, so a tensor without one is NHWC.
    t->format = KNRT_FORMAT_NHWC;
    if (const cJSON* layout = cJSON_GetObjectItemCaseSensitive(item, "layout");
        layout != nullptr && !readCode(layout, path + ".layout", kLayouts, std::size(kLayouts), &t->format, error)) {
        return false;
    }
    // The dimensions are at least 1 and the type is known by now, so only the size can fail.
    // 1x32768x32768x1 passes as uint8 with 2^30 bytes but is refused as uint16 with 2^31.
    if (!isValidShape(t->shape, t->type)) {
        return invalid(error, path + ".shape", "the tensor's byte size exceeds 2^31 - 1");
    }
    const bool isFloat = isFloatType(t->type);
    t->scale = 1.0f;
    if (const cJSON* scale = cJSON_GetObjectItemCaseSensitive(item, "scale"); scale != nullptr) {
        // Anything but a number becomes 0.0, so the test for a positive value refuses it too.
        const double value = cJSON_IsNumber(scale) ? scale->valuedouble : 0.0;
        // The value is tested again as a float because that is how it is stored: 1e-50 is positive
        // as a double but becomes 0 as a float.
        const bool usable = std::isfinite(value) && value > 0.0 && static_cast<float>(value) > 0.0f &&
                            std::isfinite(static_cast<float>(value));
        // A float32 tensor may spell out scale 1, but no other value.
        if (!usable || (isFloat && value != 1.0)) {
            return invalid(error, path + ".scale",
                           isFloat ? "a float32 tensor is not quantised (scale 1)" : "expected a positive number");
        }
        t->scale = static_cast<float>(value);
    }
    t->zeroPoint = 0;
    if (const cJSON* zeroPoint = cJSON_GetObjectItemCaseSensitive(item, "zeroPoint"); zeroPoint != nullptr) {
        int64_t value = 0;
        // The zero point must be a value the type can hold: 0 to 255 for uint8, -128 to 127 for
        // int8. For float32 both bounds are 0, so only an explicit 0 is accepted.
        if (!readInteger(zeroPoint, path + ".zeroPoint", isFloat ? 0 : typeMin(t->type), isFloat ? 0 : typeMax(t->type),
                         &value, error)) {
            return false;
        }
        t->zeroPoint = static_cast<int32_t>(value);
    }
    return true;
}

// `names` belongs to the caller and is shared by both lists of a model, so an input and an output
// cannot have the same name either.
bool readTensorList(const cJSON* model, const char* key, const std::string& path, bool mayBeEmpty,
                    std::vector<TensorDesc>* list, std::set<std::string>* names, std::string* error) {
    const cJSON* array = cJSON_GetObjectItemCaseSensitive(model, key);
    const std::string here = path + "." + key;
    if (!cJSON_IsArray(array)) {
        return invalid(error, here, "expected an array of tensors");
    }
    const int count = cJSON_GetArraySize(array);
    // The count is checked before any tensor is read, which bounds the work below.
    if ((count == 0 && !mayBeEmpty) || count > kMaxTensors) {
        return invalid(error, here, "expected " + std::string(mayBeEmpty ? "0" : "1") + " to " +
                                        std::to_string(kMaxTensors) + " tensors");
    }
    for (int i = 0; i < count; ++i) {
        TensorDesc t;
        const std::string at = here + "[" + std::to_string(i) + "]";
        if (!readTensor(cJSON_GetArrayItem(array, i), at, &t, error)) {
            return false;
        }
        // Must come before the move below, after which t.name can no longer be relied on.
        if (!names->insert(t.name).second) {
            return invalid(error, at + ".name", "tensor name \"" + t.name + "\" is used twice");
        }
        list->push_back(std::move(t));
    }
    return true;
}

// The tensors are read before the operator, because the operator checks its parameters against the
// finished inputs and outputs.
bool readModel(const cJSON* item, const std::string& path, Model* model, std::string* error) {
    if (!cJSON_IsObject(item)) {
        return invalid(error, path, "expected a model object");
    }
    if (!checkKeys(item, path, {"name", "inputs", "outputs", "operator"}, error)) {
        return false;
    }
    // The name is optional; without it the model's name stays empty.
    if (const cJSON* name = cJSON_GetObjectItemCaseSensitive(item, "name");
        name != nullptr && !readName(name, path + ".name", &model->name, error)) {
        return false;
    }
    std::set<std::string> names;
    // A model may have no inputs, but it needs at least one output.
    if (!readTensorList(item, "inputs", path, true, &model->io.inputs, &names, error) ||
        !readTensorList(item, "outputs", path, false, &model->io.outputs, &names, error)) {
        return false;
    }
    const cJSON* op = cJSON_GetObjectItemCaseSensitive(item, "operator");
    const std::string opPath = path + ".operator";
    if (!cJSON_IsObject(op)) {
        return invalid(error, opPath, "expected an operator object");
    }
    std::string opName;
    if (!checkKeys(op, opPath, {"name", "params"}, error) ||
        !readName(cJSON_GetObjectItemCaseSensitive(op, "name"), opPath + ".name", &opName, error)) {
        return false;
    }
    // The model stores a plain pointer and never frees it, so the definition has to outlive every
    // model that uses it.
    model->op = findOperator(opName);
    if (model->op == nullptr) {
        return invalid(error, opPath + ".name", "no operator \"" + opName + "\" in this runtime");
    }
    const cJSON* params = cJSON_GetObjectItemCaseSensitive(op, "params");
    // An absent "params" is allowed and reaches the operator's parse as null, so each operator
    // must cope with that.
    if (params != nullptr && !cJSON_IsObject(params)) {
        return invalid(error, opPath + ".params", "expected an object");
    }
    std::string why;
    // Runs last because it needs the complete io. Its reason is prefixed with the operator's name
    // and path, since parse is given neither.
    if (!model->op->parse(params, model->io, &model->params, &why)) {
        return invalid(error, opPath, opName + ": " + why);
    }
    return true;
}

}  // namespace

int parseModel(const char* text, size_t size, int index, std::shared_ptr<const Model>* model, std::string* error) {
    const char* end = nullptr;
    // The last argument says that no terminating NUL is required. cJSON then stops after the first
    // value and leaves the rest to the check below; `end` receives that position, or the place of
    // the error.
    cJSON* root = cJSON_ParseWithLengthOpts(text, size, &end, false);
    if (root == nullptr) {
        // Falls back to byte 0 when the parser gave no usable position.
        const size_t at = end != nullptr && end >= text ? static_cast<size_t>(end - text) : 0;
        *error = "not valid JSON (malformed or truncated) near byte " + std::to_string(at) + " of " +
                 std::to_string(size);
        return KNRT_ERR_MODEL_FORMAT;
    }
    // Frees the tree on every return below, so nothing kept in a Model may point into it; the
    // readers copy names into strings.
    std::unique_ptr<cJSON, void (*)(cJSON*)> owner(root, cJSON_Delete);
    // Only JSON white space may follow the descriptor. A second object, or a NUL byte inside
    // `size`, is refused.
    for (const char* p = end; p < text + size; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
            *error = "unexpected data after the descriptor at byte " + std::to_string(p - text);
            return KNRT_ERR_MODEL_FORMAT;
        }
    }

    if (!cJSON_IsObject(root)) {
        *error = "the descriptor is not a JSON object";
        return KNRT_ERR_MODEL_FORMAT;
    }
    if (!checkKeys(root, "descriptor", {"format", "version", "models"}, error)) {
        return KNRT_ERR_MODEL_FORMAT;
    }
    const cJSON* format = cJSON_GetObjectItemCaseSensitive(root, "format");
    // The string test guards strcmp, as valuestring is null for a missing or non-string item only
    // if it is not read.
    if (!cJSON_IsString(format) || std::strcmp(format->valuestring, kFormatName) != 0) {
        invalid(error, "format", std::string("expected \"") + kFormatName + "\"");
        return KNRT_ERR_MODEL_FORMAT;
    }
    int64_t version = 0;
    // kModelVersion is 1, so exactly version 1 passes. Raising the constant widens both this range
    // and the message.
    if (!readInteger(cJSON_GetObjectItemCaseSensitive(root, "version"), "version", 1, kModelVersion, &version,
                     error)) {
        *error += " (this runtime reads versions 1 to " + std::to_string(kModelVersion) + ")";
        return KNRT_ERR_MODEL_FORMAT;
    }
    const cJSON* models = cJSON_GetObjectItemCaseSensitive(root, "models");
    // An empty array is a malformed descriptor here, so the not-found answer below is left for a
    // bad index in a file that does hold models.
    if (!cJSON_IsArray(models) || cJSON_GetArraySize(models) == 0) {
        invalid(error, "models", "expected a non-empty array of models");
        return KNRT_ERR_MODEL_FORMAT;
    }
    // Every model is checked, whichever one is kept.
    std::shared_ptr<Model> chosen;
    const int count = cJSON_GetArraySize(models);
    for (int i = 0; i < count; ++i) {
        auto parsed = std::make_shared<Model>();
        // Each model is parsed into its own object, so a failure leaves nothing behind, and a
        // broken model fails the file even when another index was asked for.
        if (!readModel(cJSON_GetArrayItem(models, i), "models[" + std::to_string(i) + "]", parsed.get(), error)) {
            return KNRT_ERR_MODEL_FORMAT;
        }
        if (i == index) {
            chosen = std::move(parsed);
        }
    }
    // An index that is negative or too large matches no model in the loop: index 2 in a file of
    // two models ends here.
    if (chosen == nullptr) {
        *error = "model index " + std::to_string(index) + " but the file holds " + std::to_string(count) + " model(s)";
        return KNRT_ERR_NOT_FOUND;
    }
    *model = std::move(chosen);
    // *model is written only on this path, so after a failure the caller's pointer still holds
    // what it held before.
    return KNRT_OK;
}

int loadModelFile(const char* path, int index, std::shared_ptr<const Model>* model, std::string* error) {
    // O_CLOEXEC keeps the descriptor from being inherited by a program the process starts
    // meanwhile.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return KNRT_ERR_MODEL_IO;
    }
    // Created only after the test above, so its destructor never closes -1.
    const Descriptor file{fd};
    struct stat info {};
    // Asks about the open descriptor and not the path, so the file checked is the file read. Only
    // a regular file has a size that can be relied on below; a directory can be opened read-only
    // too.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = std::string(path) + " is not a readable file";
        return KNRT_ERR_MODEL_IO;
    }
    // Tested before the buffer is allocated from that size. A file of exactly 16777216 bytes still
    // passes.
    if (info.st_size > kMaxModelBytes) {
        *error = std::string(path) + " holds " + std::to_string(info.st_size) + " bytes, more than a descriptor may";
        return KNRT_ERR_MODEL_FORMAT;
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    // read may return less than was asked for, so it is repeated until the buffer is full. An
    // empty file skips the loop and is refused by the parser as invalid JSON.
    while (done < text.size()) {
        const ssize_t got = read(fd, text.data() + done, text.size() - done);
        // A signal interrupted the call before any data arrived, so it is simply tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended before the size fstat gave, for example because it was cut
        // short meanwhile; without this case the loop would never end.
        if (got <= 0) {
            *error = std::string("cannot read ") + path;
            return KNRT_ERR_MODEL_IO;
        }
        done += static_cast<size_t>(got);
    }
    const int status = parseModel(text.data(), text.size(), index, model, error);
    // parseModel does not know the path, so it is put in front of the reason here; the status
    // passes through unchanged.
    if (status != KNRT_OK) {
        *error = std::string(path) + ": " + *error;
    }
    return status;
}

}  // namespace knrt
