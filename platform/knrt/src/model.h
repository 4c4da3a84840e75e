// A model as this runtime runs it: its tensors and one operator with its
// parameters, read from a versioned JSON descriptor (see README.md).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "operator.h"

namespace knrt {

struct Model {
    std::string name;
    ModelIo io;
    const OperatorDef* op = nullptr;
    ParsedParams params;
};

// The highest descriptor version this runtime reads.
inline constexpr int kModelVersion = 1;
// Model files larger than this are refused before anything is read.
inline constexpr long kMaxModelBytes = 16L << 20;

// Parses a descriptor of `size` bytes (no terminating NUL needed) and keeps
// the entry `index` of its "models". KNRT_OK, KNRT_ERR_MODEL_FORMAT for a
// malformed, truncated or inconsistent descriptor, KNRT_ERR_NOT_FOUND for an
// index beyond the models; *error says why.
int parseModel(const char* text, size_t size, int index, std::shared_ptr<const Model>* model, std::string* error);

// Reads and parses a model file; KNRT_ERR_MODEL_IO when it cannot be read.
int loadModelFile(const char* path, int index, std::shared_ptr<const Model>* model, std::string* error);

}  // namespace knrt
