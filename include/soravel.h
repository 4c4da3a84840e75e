/*
 * libyeno_soravel: synthetic shallow depth of field for close-up camera frames.
 *
 * A camera host creates a handle, initialises it with the folder that holds
 * "Soravel.json" and the model files, renders frames with sorvProcess, and
 * finally uninitialises and destroys the handle. Every function returns a
 * status code (SORV_STATUS_*); no exception crosses this interface.
 */
#ifndef SORAVEL_H
#define SORAVEL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(SORAVEL_BUILDING_LIBRARY)
#define SORV_API __attribute__((visibility("default")))
#else
#define SORV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes shared by every operation of the library. Some results are the
 * bitwise OR of several codes; codes of the neural-network runtime pass through. */
enum {
    SORV_STATUS_OK = 0,
    SORV_STATUS_MISSING = 2,        /* JSON value missing, or a network cannot be set up */
    SORV_STATUS_INVALID_PARAM = 3,  /* null handle/record, abnormal frame, size or format mismatch */
    SORV_STATUS_UNSUPPORTED = 4,    /* unsupported format or mode, optional runtime entry absent */
    SORV_STATUS_NO_MEMORY = 5,      /* stage failed to initialise, or out of memory */
    SORV_STATUS_NO_IMPL = 6,        /* inference helper has no implementation object */
    SORV_STATUS_CORRUPT_CELL = 9,   /* memory-pool cell failed its guard check */
    SORV_STATUS_FILE = 18,          /* file cannot be opened, read or parsed */
    SORV_STATUS_ABORTED = 0x1000    /* frame aborted by sorvAbort */
};

/* Plain image record; it never owns its planes. Row y of plane p starts at
 * data[p] + y * stride[p]. */
typedef struct yenoImage {
    int32_t format;
    int32_t width;
    int32_t height;
    uint8_t *data[4];
    int32_t stride[4];
} yenoImage;

typedef struct SorvCreateParams {
    int32_t logLevel;     /* requested log level, raised by the log-level property, capped at 5 */
    bool dumpEnable;      /* when false, the dump property decides and is written back here */
    const char *dumpPath; /* folder for dumps; may be null */
} SorvCreateParams;

typedef struct SorvInitParams {
    const char *configPath; /* folder holding Soravel.json and the model files */
} SorvInitParams;

typedef struct SorvProcessParams {
    int32_t focusDisparity; /* in-focus disparity (or depth); written back, see sorvProcess */
    bool isDepth;           /* inDispImage holds depth instead of disparity */
    float degreeOfBlur;     /* blur strength; written back for depth input */
    yenoImage inYuvImage;   /* NV21 or NV12 camera frame */
    yenoImage inDispImage;  /* 8-bit "Gray" disparity or depth */
    yenoImage soravelImage; /* host-supplied output, packed 8-bit RGB */
} SorvProcessParams;

typedef struct SorvVersion {
    int32_t major;
    int32_t minor;
    int32_t patch;
    const char *versionText; /* static, never freed */
    const char *buildText;   /* static, never freed */
} SorvVersion;

SORV_API void *sorvCreate(const SorvCreateParams *params);
SORV_API int32_t sorvInit(void *handle, const SorvInitParams *params);
SORV_API int32_t sorvProcess(void *handle, SorvProcessParams *params);
SORV_API int32_t sorvUninit(void *handle);
SORV_API int32_t sorvDestory(void *handle);
SORV_API int32_t sorvAbort(void *handle);
SORV_API SorvVersion sorvGetVersion(void);
SORV_API int64_t sorvGetLastError(void *handle);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
static_assert(sizeof(yenoImage) == 64 && offsetof(yenoImage, data) == 16 && offsetof(yenoImage, stride) == 48,
              "yenoImage layout");
static_assert(sizeof(SorvCreateParams) == 16 && offsetof(SorvCreateParams, dumpPath) == 8, "SorvCreateParams layout");
static_assert(offsetof(SorvProcessParams, degreeOfBlur) == 8 && offsetof(SorvProcessParams, inYuvImage) == 16 &&
                  sizeof(SorvProcessParams) == 208,
              "SorvProcessParams layout");
static_assert(sizeof(SorvVersion) == 32 && offsetof(SorvVersion, versionText) == 16, "SorvVersion layout");
#else
_Static_assert(sizeof(yenoImage) == 64, "yenoImage layout");
_Static_assert(sizeof(SorvProcessParams) == 208, "SorvProcessParams layout");
#endif

#endif /* SORAVEL_H */
