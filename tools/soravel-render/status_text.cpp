/*
 * Maps a library status code to a short phrase that renderWithLibrary puts in its failure
 * messages. The phrases are string literals, so the pointers stay valid and are never freed.
 */
#include "status_text.h"

#include "soravel.h"

const char* statusText(int32_t status) {
    switch (status) {
        case SORV_STATUS_MISSING:
            return "value missing or network not set up";
        case SORV_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case SORV_STATUS_UNSUPPORTED:
            return "unsupported format or mode";
        case SORV_STATUS_NO_MEMORY:
            return "stage set-up failed or out of memory";
        case SORV_STATUS_NO_IMPL:
            return "no inference implementation";
        case SORV_STATUS_CORRUPT_CELL:
            return "corrupt scratch memory";
        case SORV_STATUS_FILE:
            return "file cannot be opened, read or parsed";
        case SORV_STATUS_ABORTED:
            return "frame aborted";
        // Unlisted codes still get text, so a caller can append the result without a null test.
        default:
            return "see the library's log";
    }
}
