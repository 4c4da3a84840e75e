// Shared steps of the exported entry points: counting the call (and failing
// it when a test asked for that) and turning a handle into its object.
#pragma once

#include <string>

#include "support/fault_table.h"

namespace knrt {

class Net;
class Session;
class Tensor;

// The test-controlled fault table of this runtime's entry points.
standin::FaultTable& faults();

// Counts a call of an entry that cannot fail.
void countCall(const char* entry);
// Counts a call of `entry`; true when a test armed a failure for this call,
// which is then logged and its code stored in *code.
bool injectedFailure(const char* entry, int* code);
// The same, recording the call's integer argument.
bool injectedFailure(const char* entry, int intArg, int* code);

// The object behind a handle; null (and a logged failure) when the handle is
// not a live object of that kind.
Net* netOf(const void* handle, const char* entry);
Session* sessionOf(const void* handle, const char* entry);
Tensor* tensorOf(const void* handle, const char* entry);

// Logs `why` when `status` is a failure; returns `status`.
int finish(const char* entry, int status, const std::string& why);

}  // namespace knrt
