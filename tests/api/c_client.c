/* Plays a C host from start to finish in one process: version data, calls with null arguments,
   then one handle taken through a refused init, a refused frame, abort and shutdown. Two scratch
   files link it to the library, one feeding in a property and the other receiving the log, and the
   environment must name both before the handle is created. Failed checks are counted instead of
   ending the run, and main turns the count into the exit status. */
#define _POSIX_C_SOURCE 200809L /* setenv */
/* A C host of the library. It declares the records and functions itself, from
 * the documented interface rather than the public header, so a change of
 * layout or calling convention on the library's side shows up here. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* On a 64-bit ABI four bytes of padding follow height, so data starts at offset 16, stride at 48,
   and the record takes 64 bytes. */
typedef struct {
    int32_t format;
    int32_t width;
    int32_t height;
    uint8_t *data[4];
    int32_t stride[4];
} yenoImage;

/* Read and written by sorvCreate. The bool sits at offset 4, and on a 64-bit ABI three bytes of
   padding separate it from dumpPath, so a write wider than one byte would go unnoticed without the
   checks on its neighbours. */
typedef struct {
    int32_t logLevel;
    bool dumpEnable;
    const char *dumpPath;
} SorvCreateParams;

typedef struct {
    const char *configPath;
} SorvInitParams;

/* With 64-bit pointers the three images start at offsets 16, 80 and 144. */
typedef struct {
    int32_t focusDisparity;
    bool isDepth;
    float degreeOfBlur;
    yenoImage inYuvImage;
    yenoImage inDispImage;
    yenoImage soravelImage;
} SorvProcessParams;

/* Returned by value, so its size also affects how the call hands back its result. */
typedef struct {
    int32_t major;
    int32_t minor;
    int32_t patch;
    const char *versionText;
    const char *buildText;
} SorvVersion;

/* C symbols carry no type information, so the linker accepts a prototype that disagrees with the
   library; a mismatch shows up when the calls run. */
void *sorvCreate(const SorvCreateParams *params);
int32_t sorvInit(void *handle, const SorvInitParams *params);
int32_t sorvProcess(void *handle, SorvProcessParams *params);
int32_t sorvUninit(void *handle);
int32_t sorvDestory(void *handle);
int32_t sorvAbort(void *handle);
SorvVersion sorvGetVersion(void);
int64_t sorvGetLastError(void *handle);

static int failures = 0;

/* The do/while wrapper makes the macro a single statement, and the condition is evaluated once. */
#define EXPECT(condition)                                                  \
    do {                                                                   \
        if (!(condition)) {                                                \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

static void writeFile(const char *path, const char *text) {
    FILE *file = fopen(path, "w");
    if (file == NULL) {
        fprintf(stderr, "cannot write %s\n", path);
        /* Status 2 keeps a failed set-up apart from failed checks, which end in status 1. */
        exit(2);
    }
    fputs(text, file);
    fclose(file);
}

/* Whole content of a small text file, or "" when there is none. */
static void readFile(const char *path, char *text, size_t size) {
    /* Terminated before the open, so a missing log gives an empty string and the later search
       fails cleanly. */
    text[0] = '\0';
    FILE *file = fopen(path, "r");
    if (file != NULL) {
        /* One byte is held back for the terminator; a longer file is cut to size - 1 bytes. */
        const size_t used = fread(text, 1, size - 1, file);
        text[used] = '\0';
        fclose(file);
    }
}

int main(void) {
    const SorvVersion version = sorvGetVersion();
    EXPECT(version.major == 1 && version.minor == 0 && version.patch == 10);
    EXPECT(version.versionText != NULL && strcmp(version.versionText, "libSoravel V1.0.10") == 0);
    EXPECT(version.buildText != NULL && strncmp(version.buildText, "Compiled on ", 12) == 0);

    EXPECT(sorvCreate(NULL) == NULL);
    EXPECT(sorvInit(NULL, NULL) == 3);
    EXPECT(sorvProcess(NULL, NULL) == 3);
    EXPECT(sorvUninit(NULL) == 3);
    EXPECT(sorvDestory(NULL) == 3);
    EXPECT(sorvAbort(NULL) == 3);
    EXPECT(sorvGetLastError(NULL) == 0);

    char propertyPath[128], logPath[128];
    /* The process id keeps clients running at the same time from sharing files. */
    snprintf(propertyPath, sizeof(propertyPath), "/tmp/soravel_c_client_%d.props", (int)getpid());
    snprintf(logPath, sizeof(logPath), "/tmp/soravel_c_client_%d.log", (int)getpid());
    writeFile(propertyPath, "vendor.yeno.ulka.soravel.dump.enable=1\n");
    /* A log left by an earlier process with the same id could otherwise satisfy the search below. */
    remove(logPath);
    setenv("SORAVEL_PROPERTY_FILE", propertyPath, 1);
    setenv("SORAVEL_LOG_FILE", logPath, 1);

    /* The dump property is written back into dumpEnable; its neighbours stay. */
    SorvCreateParams createParams = {1, false, "/tmp/soravel_c_client_dumps"};
    void *handle = sorvCreate(&createParams);
    EXPECT(handle != NULL);
    EXPECT(createParams.dumpEnable == true);
    EXPECT(createParams.logLevel == 1);
    EXPECT(strcmp(createParams.dumpPath, "/tmp/soravel_c_client_dumps") == 0);
    if (handle != NULL) {
        const SorvInitParams noFolder = {NULL};
        EXPECT(sorvInit(handle, &noFolder) == 3);

        /* Before a successful init every frame is refused; the logged frame
         * size shows the library read the camera frame where the host put it. */
        static uint8_t yuv[40 * 30 * 3 / 2], disp[40 * 30], out[40 * 30 * 3];
        SorvProcessParams frame;
        /* Leaves the unused planes null and their strides zero. */
        memset(&frame, 0, sizeof(frame));
        frame.focusDisparity = 0;
        frame.degreeOfBlur = 1.0f;
        frame.inYuvImage.format = 18;
        frame.inYuvImage.width = 40;
        frame.inYuvImage.height = 30;
        frame.inYuvImage.data[0] = yuv;
        /* The first plane takes 40 * 30 = 1200 bytes; the second starts there and fills the
           remaining 600 as 15 rows of 40. */
        frame.inYuvImage.data[1] = yuv + 40 * 30;
        frame.inYuvImage.stride[0] = frame.inYuvImage.stride[1] = 40;
        frame.inDispImage.format = 9;
        frame.inDispImage.width = 40;
        frame.inDispImage.height = 30;
        frame.inDispImage.data[0] = disp;
        frame.inDispImage.stride[0] = 40;
        frame.soravelImage.format = 2;
        frame.soravelImage.width = 40;
        frame.soravelImage.height = 30;
        frame.soravelImage.data[0] = out;
        /* Three bytes for each of the 40 pixels. */
        frame.soravelImage.stride[0] = 120;
        EXPECT(sorvProcess(handle, &frame) == 3);
        char logText[4096];
        readFile(logPath, logText, sizeof(logText));
        EXPECT(strstr(logText, "platmFlag:0, yuvImg:w_h:40,30") != NULL);

        EXPECT(sorvAbort(handle) == 0);
        EXPECT(sorvGetLastError(handle) == 0);
        EXPECT(sorvUninit(handle) == 6); /* no network was loaded */
        EXPECT(sorvDestory(handle) == 0);
    }

    remove(propertyPath);
    remove(logPath);
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
