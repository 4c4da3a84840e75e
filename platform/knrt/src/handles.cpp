/*
 * Keeps one set of addresses per kind of object, all behind one mutex, and answers whether a
 * handle is in the set of its kind. A handle is compared as an address and cast to its type only
 * when found. The lock covers the lookup and not the later use, so callers must not destroy an
 * object while another thread is using it.
 */
#include "handles.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "tensor.h"

namespace knrt::handles {
namespace {

// Separate sets keep the kinds apart: a session handle passed where a tensor is expected is simply
// not found.
struct Registry {
    std::mutex mutex;
    std::unordered_set<const void*> nets;
    std::unordered_set<const void*> sessions;
    std::unordered_set<const void*> tensors;
};

// Built on first use, so it is ready even for an object created during static initialisation.
Registry& registry() {
    static Registry r;
    return r;
}

template <typename T>
T* lookup(std::unordered_set<const void*>& set, const void* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(registry().mutex);
    // The cast is right only because add stored a pointer of this same T in this set.
    return set.count(handle) != 0 ? static_cast<T*>(const_cast<void*>(handle)) : nullptr;
}

void insert(std::unordered_set<const void*>& set, const void* object) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    set.insert(object);
}

void erase(std::unordered_set<const void*>& set, const void* object) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    set.erase(object);
}

}  // namespace

void add(Net* net) { insert(registry().nets, net); }
void add(Session* session) { insert(registry().sessions, session); }
void add(Tensor* tensor) { insert(registry().tensors, tensor); }
void remove(Net* net) { erase(registry().nets, net); }
void remove(Session* session) { erase(registry().sessions, session); }
void remove(Tensor* tensor) { erase(registry().tensors, tensor); }

Net* net(const void* handle) { return lookup<Net>(registry().nets, handle); }
Session* session(const void* handle) { return lookup<Session>(registry().sessions, handle); }
Tensor* tensor(const void* handle) { return lookup<Tensor>(registry().tensors, handle); }

bool tensorAlive(const Tensor* tensor, uint64_t serial) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    // The order matters: serial() reads the object, so the address must first be known to be live.
    // Both tests run under one lock, so the tensor cannot leave the registry between them.
    return registry().tensors.count(tensor) != 0 && tensor->serial() == serial;
}

uint64_t nextSerial() {
    static std::atomic<uint64_t> serial{0};
    // The increment is atomic, so two threads never get the same number. The first serial is 1,
    // which leaves 0 unused.
    return ++serial;
}

int liveNets() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return static_cast<int>(registry().nets.size());
}

int liveSessions() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return static_cast<int>(registry().sessions.size());
}

int liveHostTensors() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    int count = 0;
    for (const void* t : registry().tensors) {
        // The set holds session tensors too, so the role has to be checked. The lock is held
        // throughout, because the loop reads each object.
        count += static_cast<const Tensor*>(t)->role() == TensorRole::Host ? 1 : 0;
    }
    return count;
}

}  // namespace knrt::handles
