/*
 * Checks JsonReader and JsonWriter through real files. Reader tests write JSON text to the
 * fixture's path and load it; writer tests dump a document there and let cJSON parse the file, so
 * neither class is judged by the other until the last test joins them. Both directions share that
 * one path, so a later write replaces the earlier file. Failures show in the returned status, and
 * file errors also in the captured log.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "file_contents.h"
#include "log_capture.h"
#include "log_level_scope.h"
#include "soravel.h"

namespace {

class JsonTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = LogCapture::makePath("json"); }
    void TearDown() override { std::remove(path_.c_str()); }
    int32_t loadText(JsonReader& reader, const std::string& text) const {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before load() opens it. Opening truncates, so an earlier document leaves
        // nothing behind.
        std::ofstream(path_, std::ios::binary) << text;
        return reader.load(path_.c_str());
    }
    // Writes the document and parses it back with cJSON itself.
    cJSON* dumped(const JsonWriter& writer) const {
        // EXPECT rather than ASSERT, which cannot be used in a function returning a value. The
        // caller owns the returned tree, must release it with cJSON_Delete, and gets null when
        // parsing fails.
        EXPECT_EQ(writer.dump(path_.c_str()), SORV_STATUS_OK);
        return cJSON_Parse(fileText(path_).c_str());
    }

    LogLevelScope level_{1};
    std::string path_;
};

// Text without a newline after the closing brace.
const char* const kConfig =
    R"({"degOfSpot": 2.9, "neg": -2.9, "flag": true, "off": false, "name": "ARNET-model", "big": 1e12,)"
    R"( "small": -3e12, "list": [1, 2], "ARNET": {"modelPath": "ar.bin", "Input": {"Width": 256}},)"
    R"( "dup": 1, "DUP": 2})";

TEST_F(JsonTest, IntegerFormsOfEveryKind) {
    JsonReader reader;
    ASSERT_EQ(loadText(reader, kConfig), SORV_STATUS_OK);
    struct Case {
        const char* path;
        int32_t expected;
    };
    // Fractions are cut toward zero (2.9 to 2, -2.9 to -2), 1e12 and -3e12 clamp to the int32
    // limits, and text, arrays and objects read as 0 with an OK status. "Dup" matches both dup and
    // DUP; the first in the document wins.
    for (const Case& c : {Case{"degOfSpot", 2}, Case{"neg", -2}, Case{"flag", 1}, Case{"off", 0}, Case{"name", 0},
                          Case{"big", INT_MAX}, Case{"small", INT_MIN}, Case{"list", 0}, Case{"ARNET", 0},
                          Case{"dup", 1}, Case{"Dup", 1}}) {
        // 77 is no expected result, so a getter that reports OK without storing is caught, even
        // where 0 is due.
        int32_t value = 77;
        EXPECT_EQ(reader.getInt(c.path, &value), SORV_STATUS_OK) << c.path;
        EXPECT_EQ(value, c.expected) << c.path;
    }
}

TEST_F(JsonTest, PathsIgnoreLetterCaseAtEveryLevel) {
    JsonReader reader;
    ASSERT_EQ(loadText(reader, kConfig), SORV_STATUS_OK);
    int32_t width = 0;
    EXPECT_EQ(reader.getInt("arnet.input.width", &width), SORV_STATUS_OK);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(reader.getInt("ARNET.INPUT.WIDTH", &width), SORV_STATUS_OK);
    char text[256] = {};
    EXPECT_EQ(reader.getString("Arnet.MODELPATH", text, 255), SORV_STATUS_OK);
    EXPECT_STREQ(text, "ar.bin");
    double spot = 0;
    EXPECT_EQ(reader.getDouble("DEGOFSPOT", &spot), SORV_STATUS_OK);
    EXPECT_EQ(spot, 2.9);
    // Unlike getInt, which turns true into 1, getDouble stores 0.0; the 2.9 left from the previous
    // read shows that it does write.
    EXPECT_EQ(reader.getDouble("flag", &spot), SORV_STATUS_OK);
    EXPECT_EQ(spot, 0.0);
}

TEST_F(JsonTest, MissingLevelsAndWrongKindsLeaveOutputAlone) {
    JsonReader reader;
    ASSERT_EQ(loadText(reader, kConfig), SORV_STATUS_OK);
    // Besides absent keys, the list has an empty last key ("ARNET."), descent into a number, an
    // array index, which is not a path step, and paths holding only empty keys.
    for (const char* path : {"nothing", "IUNET.modelPath", "IUNET.input.width", "ARNET.input.height", "ARNET.",
                             "degOfSpot.x", "list.0", "", "."}) {
        double value = 7.5;
        EXPECT_EQ(reader.getDouble(path, &value), SORV_STATUS_MISSING) << path;
        EXPECT_EQ(value, 7.5) << path;
    }
    char text[8] = "keep";
    EXPECT_EQ(reader.getString("degOfSpot", text, 7), SORV_STATUS_MISSING);
    EXPECT_STREQ(text, "keep");
    // At most five characters are copied and then terminated, cutting ARNET-model to ARNET. A
    // limit of 0 still succeeds and leaves just the terminator.
    EXPECT_EQ(reader.getString("name", text, 5), SORV_STATUS_OK);
    EXPECT_STREQ(text, "ARNET");
    EXPECT_EQ(reader.getString("name", text, 0), SORV_STATUS_OK);
    EXPECT_STREQ(text, "");
}

TEST_F(JsonTest, LongPathsSplitOnlyWithinLimit) {
    // Dots past the first 256 characters belong to the final key.
    const std::string head(250, 'h');
    // The dot after head is at index 250 and splits; the one after the ten k's is at 261, past the
    // limit, so "kkkkkkkkkk.tail.more" is looked up as one key.
    const std::string key = std::string(10, 'k') + ".tail.more";
    JsonReader reader;
    ASSERT_EQ(loadText(reader, "{\"" + head + "\": {\"" + key + "\": 5}}"), SORV_STATUS_OK);
    int32_t value = 0;
    EXPECT_EQ(reader.getInt((head + "." + key).c_str(), &value), SORV_STATUS_OK);
    EXPECT_EQ(value, 5);

    JsonWriter writer;
    EXPECT_EQ(writer.setInt(("a." + std::string(300, 'b') + ".c").c_str(), 9), SORV_STATUS_OK);
    cJSON* root = dumped(writer);
    ASSERT_NE(root, nullptr);
    const cJSON* inner = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "a"), (std::string(300, 'b') + ".c").c_str());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->valueint, 9);
    cJSON_Delete(root);
}

TEST_F(JsonTest, LoadFailuresGive18AndNoDocument) {
    JsonReader reader;
    // A valid document is loaded first, so that the later lookup of flag proves a failed load
    // drops it.
    ASSERT_EQ(loadText(reader, kConfig), SORV_STATUS_OK);
    LogCapture capture;
    EXPECT_EQ(loadText(reader, ""), SORV_STATUS_FILE);
    int32_t value = 0;
    EXPECT_EQ(reader.getInt("flag", &value), SORV_STATUS_MISSING);
    EXPECT_EQ(loadText(reader, "{\"a\": "), SORV_STATUS_FILE);
    EXPECT_EQ(reader.load((path_ + ".absent").c_str()), SORV_STATUS_FILE);
    EXPECT_TRUE(capture.contains(".absent fopen failed!")) << capture.text();
    EXPECT_EQ(reader.load(nullptr), SORV_STATUS_FILE);
    EXPECT_TRUE(capture.contains("E/Soravel: [undefine    ] load            jsonFile is nullptr\n")) << capture.text();
}

TEST_F(JsonTest, SettersCreateObjectsAndAppendDuplicates) {
    JsonWriter writer;
    const int32_t strides[4] = {640, 640, 0, 0};
    EXPECT_EQ(writer.setInt("image.yuv.width", 640), SORV_STATUS_OK);
    EXPECT_EQ(writer.setIntArray("image.yuv.stride", strides, 4), SORV_STATUS_OK);
    EXPECT_EQ(writer.setInt("image.disp.width", 1), SORV_STATUS_OK);
    // IMAGE finds the existing image object despite its case, but the last key is appended without
    // replacing an equal one, so disp ends up with two width members.
    EXPECT_EQ(writer.setInt("IMAGE.disp.width", 2), SORV_STATUS_OK);
    EXPECT_EQ(writer.setFloat("param.focus", 0.25f), SORV_STATUS_OK);
    EXPECT_EQ(writer.setString("param.name", "frame"), SORV_STATUS_OK);
    EXPECT_EQ(writer.setIntArray("param.none", nullptr, 0), SORV_STATUS_OK);
    cJSON* root = dumped(writer);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(cJSON_GetArraySize(root), 2);
    const cJSON* image = cJSON_GetObjectItem(root, "image");
    const cJSON* yuv = cJSON_GetObjectItem(image, "yuv");
    EXPECT_EQ(cJSON_GetObjectItem(yuv, "width")->valueint, 640);
    const cJSON* stride = cJSON_GetObjectItem(yuv, "stride");
    ASSERT_TRUE(cJSON_IsArray(stride));
    ASSERT_EQ(cJSON_GetArraySize(stride), 4);
    EXPECT_EQ(cJSON_GetArrayItem(stride, 1)->valueint, 640);
    const cJSON* disp = cJSON_GetObjectItem(image, "disp");
    ASSERT_EQ(cJSON_GetArraySize(disp), 2);
    // cJSON_GetObjectItem would return only the first width, so the child list is walked to see
    // both in order.
    EXPECT_STREQ(disp->child->string, "width");
    EXPECT_EQ(disp->child->valueint, 1);
    EXPECT_STREQ(disp->child->next->string, "width");
    EXPECT_EQ(disp->child->next->valueint, 2);
    const cJSON* param = cJSON_GetObjectItem(root, "param");
    EXPECT_EQ(cJSON_GetObjectItem(param, "focus")->valuedouble, 0.25);
    EXPECT_STREQ(cJSON_GetObjectItem(param, "name")->valuestring, "frame");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(param, "none")), 0);
    cJSON_Delete(root);
}

TEST_F(JsonTest, UnsettablePathsGive2) {
    JsonWriter writer;
    EXPECT_EQ(writer.setInt("width", 1), SORV_STATUS_MISSING);
    EXPECT_EQ(writer.setInt("", 1), SORV_STATUS_MISSING);
    EXPECT_EQ(writer.setInt(nullptr, 1), SORV_STATUS_MISSING);
    EXPECT_EQ(writer.setString("a.b", nullptr), SORV_STATUS_MISSING);
    EXPECT_EQ(writer.setIntArray("a.b", nullptr, 2), SORV_STATUS_MISSING);
    // Refused calls must leave no trace: neither a bare key, which lacks an object level above it,
    // nor an a created on the way to a.b.
    cJSON* empty = dumped(writer);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(empty), 0);
    cJSON_Delete(empty);
    // A number cannot hold members.
    EXPECT_EQ(writer.setInt("a.b", 1), SORV_STATUS_OK);
    EXPECT_EQ(writer.setInt("a.b.c", 2), SORV_STATUS_MISSING);
}

TEST_F(JsonTest, DumpFailuresGive18) {
    JsonWriter writer;
    LogCapture capture;
    // This test never creates path_, so the directory below it does not exist and the open fails.
    // The empty document is not the cause, since one can be dumped.
    const std::string missing = path_ + "/absent/params.json";
    EXPECT_EQ(writer.dump(missing.c_str()), SORV_STATUS_FILE);
    EXPECT_TRUE(capture.contains(missing + " writeToFile open failed!")) << capture.text();
    EXPECT_EQ(writer.dump(nullptr), SORV_STATUS_FILE);
    EXPECT_TRUE(capture.contains("E/Soravel: [undefine    ] dump            jsonFile is nullptr\n")) << capture.text();
}

TEST_F(JsonTest, WrittenDocumentReadsBack) {
    JsonWriter writer;
    EXPECT_EQ(writer.setInt("image.yuv.height", -480), SORV_STATUS_OK);
    EXPECT_EQ(writer.setString("image.yuv.format", "NV21"), SORV_STATUS_OK);
    // The file must be complete and closed when dump() returns, since load() opens it straight
    // away.
    ASSERT_EQ(writer.dump(path_.c_str()), SORV_STATUS_OK);
    JsonReader reader;
    ASSERT_EQ(reader.load(path_.c_str()), SORV_STATUS_OK);
    int32_t height = 0;
    EXPECT_EQ(reader.getInt("image.yuv.height", &height), SORV_STATUS_OK);
    EXPECT_EQ(height, -480);
    char format[256] = {};
    EXPECT_EQ(reader.getString("image.yuv.format", format, 255), SORV_STATUS_OK);
    EXPECT_STREQ(format, "NV21");
}

}  // namespace
