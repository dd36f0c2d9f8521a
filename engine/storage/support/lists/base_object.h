// The roots of the engine's core classes. TVORKELBaseObject carries nothing
// of its own; it lets containers that own engine objects (object lists and
// stacks, handle registries, sparse bitmaps with stored objects) free them
// through one virtual destructor. TVORKELHandleObject is an engine object
// that a handle registry can register under a small integer handle; the
// registry sets and clears the handle, the object's owner frees it.
// No locks: an object's handle is changed only by its registry.
#pragma once

#include <cstdint>

namespace vorkellb {

class TVORKELBaseObject {
public:
    TVORKELBaseObject() = default;
    TVORKELBaseObject(const TVORKELBaseObject&) = delete;
    TVORKELBaseObject& operator=(const TVORKELBaseObject&) = delete;
    virtual ~TVORKELBaseObject() = default;
};

class TVORKELHandleObject : public TVORKELBaseObject {
public:
    // 0 while the object is not registered, else its handle (1 or greater).
    int32_t GetHandle() const { return FHandle; }
    void SetHandle(int32_t Value) { FHandle = Value; }

private:
    int32_t FHandle = 0;
};

}  // namespace vorkellb
