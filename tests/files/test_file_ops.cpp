/*
 * Checks reading a whole file into memory and writing a buffer to disk, in success and in failure.
 * The tests share a fixture that makes up a path and removes whatever is there afterwards, so they
 * need not clean it up themselves. Reads go through FileOps, whose data and size are compared with
 * what was put on disk; writes go through writeToFile and are checked with fileText, stat or
 * access. Where messages matter, a LogCapture has to be alive before the call that logs them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_ops.h"
#include "file_contents.h"
#include "file_size_limit.h"
#include "log_capture.h"
#include "log_level_scope.h"
#include "soravel.h"

namespace {

class FileOpsTest : public ::testing::Test {
protected:
    // Only makes the path: the file does not exist until a test writes it, which the failed-open
    // case relies on.
    void SetUp() override { path_ = LogCapture::makePath("file"); }
    void TearDown() override { std::remove(path_.c_str()); }
    void writeText(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

    LogLevelScope level_{1};
    std::string path_;
};

TEST_F(FileOpsTest, ReadsWholeFileWithTerminator) {
    // The explicit length of 12 keeps the zero byte and "tail" (7 + 1 + 4), which a plain literal
    // would lose. The size must therefore come from the file, not from a string length.
    const std::string text("{\"a\":1}\0tail", 12);
    writeText(text);
    FileOps file(path_.c_str());
    ASSERT_NE(file.data, nullptr);
    EXPECT_EQ(file.size, 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data), 12), text);
    EXPECT_EQ(file.data[12], 0);
    file.release();
    EXPECT_EQ(file.data, nullptr);
    EXPECT_EQ(file.size, 0);
}

TEST_F(FileOpsTest, EmptyFileHoldsOnlyTerminator) {
    writeText("");
    FileOps file(path_.c_str());
    // An empty file is told from a failed read by data: not null here, null after a failure, with
    // size 0 in both cases.
    ASSERT_NE(file.data, nullptr);
    EXPECT_EQ(file.size, 0);
    EXPECT_EQ(file.data[0], 0);
}

TEST_F(FileOpsTest, FailuresLeaveObjectEmptyWithOneLine) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Opening a pipe for reading waits until it has a writer. fds[1] stays open until after the
    // loop, so the open returns at once.
    const std::string pipePath = "/proc/self/fd/" + std::to_string(fds[0]);
    const std::string folder = LogCapture::makePath("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string path, message;
    };
    // A folder would report a size of LONG_MAX, whose allocation stops a sanitised run.
    for (const Case& c : {Case{path_, "FileOps: " + path_ + " fopen failed! No such file or directory"},
                          Case{pipePath, "FileOps: " + pipePath + " read failed! not a regular file"},
                          Case{folder, "FileOps: " + folder + " read failed! not a regular file"}}) {
        LogCapture capture;
        FileOps file(c.path.c_str());
        EXPECT_EQ(file.data, nullptr) << c.path;
        EXPECT_EQ(file.size, 0) << c.path;
        const std::string log = capture.text();
        // rfind from position 0 matches only at the start, so the log must begin with this text.
        EXPECT_EQ(log.rfind("E/Soravel: [undefine    ] FileOps         " + c.message, 0), 0u) << log;
        EXPECT_NE(log.find("failed!"), std::string::npos) << log;
        // The first line break is also the last character: exactly one line was logged.
        EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    }
    close(fds[0]);
    close(fds[1]);
    rmdir(folder.c_str());
}

TEST_F(FileOpsTest, WriteTruncatesOrAppends) {
    EXPECT_EQ(writeToFile(path_.c_str(), "abc", 3, 0), SORV_STATUS_OK);
    EXPECT_EQ(fileText(path_), "abc");
    EXPECT_EQ(writeToFile(path_.c_str(), "de", 2, 1), SORV_STATUS_OK);
    EXPECT_EQ(fileText(path_), "abcde");
    // Only bit 0 asks for appending.
    EXPECT_EQ(writeToFile(path_.c_str(), "f", 1, 2), SORV_STATUS_OK);
    EXPECT_EQ(fileText(path_), "f");
    // Writing zero bytes is no error and still truncates: the "f" from before is gone.
    EXPECT_EQ(writeToFile(path_.c_str(), "", 0, 0), SORV_STATUS_OK);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

TEST_F(FileOpsTest, WriteReportsFailedOpenAndMissingData) {
    LogCapture capture;
    // path_ was never created, so the folders below it are missing and the open fails.
    const std::string missing = path_ + "/none/x.bin";
    EXPECT_EQ(writeToFile(missing.c_str(), "abc", 3, 0), SORV_STATUS_FILE);
    EXPECT_TRUE(capture.contains("E/Soravel: [undefine    ] writeToFile     writeToFile: " + missing +
                                 " writeToFile open failed! No such file or directory\n"))
        << capture.text();
    // Missing data with a length above 0 is a different status from a failed open, and no file may
    // be left behind.
    EXPECT_EQ(writeToFile(path_.c_str(), nullptr, 4, 0), SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(access(path_.c_str(), F_OK), -1);
    EXPECT_EQ(writeToFile(nullptr, "abc", 3, 0), SORV_STATUS_FILE);
    EXPECT_TRUE(capture.contains("writeToFile: (null) writeToFile open failed!")) << capture.text();
    const FileOps none(nullptr);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_TRUE(capture.contains("FileOps: (null) fopen failed!")) << capture.text();
}

// A write that does not fit (a file-size limit, a full device) is one error
// line naming the file and the reason, status 18, and no truncated file;
// a device is written to but never removed.
TEST_F(FileOpsTest, FailedWritesAreReportedAndLeaveNoTruncatedFile) {
    // Larger than the 8192 bytes allowed below, so the write can only fit in part.
    const std::vector<char> block(20000, 'x');
    struct Case {
        std::string path;
        int append;
        std::string reason;
    };
    for (const Case& c : {Case{path_, 0, "File too large"}, Case{path_, 1, "File too large"},
                          Case{"/dev/full", 0, "No space left on device"}}) {
        // Gives the append case existing content, before the capture starts and the limit applies.
        if (c.append == 1) {
            ASSERT_EQ(writeToFile(c.path.c_str(), "head", 4, 0), SORV_STATUS_OK);
        }
        LogCapture capture;
        {
            const FileSizeLimit limit(8192);
            EXPECT_EQ(writeToFile(c.path.c_str(), block.data(), block.size(), c.append), SORV_STATUS_FILE) << c.path;
        }
        EXPECT_EQ(capture.text(), "E/Soravel: [undefine    ] writeToFile     write " + c.path + " failed! error " +
                                      c.reason + "\n");
        struct stat info {};
        if (c.path == path_) {
            // On a failed append the whole file goes, including the "head" that was written
            // successfully before.
            EXPECT_EQ(stat(c.path.c_str(), &info), -1) << "append " << c.append;
        } else {
            EXPECT_EQ(stat(c.path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISCHR(info.st_mode));
        }
    }
}

}  // namespace
