// Registry of the live runtime objects. Every entry point turns the opaque
// handle it gets into an object through here, so a stale, foreign or null
// handle is refused instead of followed. Objects register themselves when
// constructed and leave when destroyed.
#pragma once

#include <cstdint>

namespace knrt {

class Net;
class Session;
class Tensor;

namespace handles {

void add(Net* net);
void add(Session* session);
void add(Tensor* tensor);
void remove(Net* net);
void remove(Session* session);
void remove(Tensor* tensor);

// The live object behind a handle, or null.
Net* net(const void* handle);
Session* session(const void* handle);
Tensor* tensor(const void* handle);
// Whether that tensor is still the live one created with `serial` (an
// address may be reused by a later tensor).
bool tensorAlive(const Tensor* tensor, uint64_t serial);

// Serial numbers for tensors, never reused.
uint64_t nextSerial();

// Live nets, sessions and host tensors.
int liveNets();
int liveSessions();
int liveHostTensors();

}  // namespace handles
}  // namespace knrt
