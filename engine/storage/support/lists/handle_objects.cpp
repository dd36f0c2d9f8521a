/*
 * Registers objects under small integer handles, finds them by handle and deletes those still
 * registered when it is destroyed. FHandles decides which handles are in use, FObjects holds the
 * object pointers by handle, and FObjectLocks holds one write lock for each handle, created on
 * first use. Locks belong to the handle and not to the object, so they stay for the next object
 * that gets the same handle and are deleted only in the destructor.
 */
#include "engine/storage/support/lists/handle_objects.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/core/exceptions.h"

namespace vorkellb {

namespace {

std::string DecimalText(int32_t Value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return std::string(buffer, result.ptr);
}

// With step 64, a value of 64 stays 64 and 65 becomes 128. Step must not be 0, which the
// constructor ensures by using at least 1.
int32_t RoundUpToStep(int32_t Value, int32_t Step) {
    return Value % Step == 0 ? Value : Step * (Value / Step + 1);
}

}  // namespace

TVORKELHandleObjects::TVORKELHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable), FObjectExpandCount(std::max(MaximumSize / 16, 1)) {
    FHandles.SetBitCount(MaximumSize);
    // Handles start at 1, so one extra element lets a handle index the array directly; element 0
    // stays unused.
    if (FLockableObjects)
        FObjectLocks = std::make_unique<std::atomic<TVORKELReadWriteLock*>[]>(FHandles.GetBitCount() + 1);
}

TVORKELHandleObjects::~TVORKELHandleObjects() {
    // The objects go first, while the locks still exist for any destructor that uses them.
    FreeObjects();
    if (FObjectLocks) {
        TVORKELSectionGuard guard(FLockSection);
        for (int32_t i = 0; i <= FHandles.GetBitCount(); ++i) delete FObjectLocks[i].exchange(nullptr);
    }
}

void TVORKELHandleObjects::GrowArrays(int32_t Needed) {
    if (FObjectCapacity >= Needed) return;
    const int32_t capacity = RoundUpToStep(Needed, FObjectExpandCount);
    // Resizing can move the array, so a reference into FObjects holds only until the next growth.
    // AddObject takes its slot reference after SetNumObjects for this reason.
    FObjects.resize(capacity, nullptr);
    FObjectCapacity = capacity;
}

// Keeps a high-water mark, one above the highest handle registered so far; a smaller value is
// ignored.
void TVORKELHandleObjects::SetNumObjects(int32_t Value) {
    if (Value <= FNumObjects.load(std::memory_order_relaxed)) return;
    GrowArrays(Value);
    FNumObjects.store(Value, std::memory_order_relaxed);
}

// Takes the lowest free handle, so with 1, 2 and 4 in use the object gets 3. It raises an
// exception when every handle is taken.
void TVORKELHandleObjects::AddObject(TVORKELHandleObject* Value, bool AcquireLock) {
    int32_t handle = 0;
    if (!FHandles.NextBitClear(handle))
        throw platform::Exception("Handle objects container capacity (" + DecimalText(FHandles.GetBitCount()) +
                                  ") exceeded");
    FHandles.SetBit(handle);
    SetNumObjects(handle + 1);
    TVORKELHandleObject*& slot = FObjects[handle];
    if (slot && slot != Value) delete slot;
    slot = Value;
    Value->SetHandle(handle);
    // The handle must already be set, because LockObject finds the lock through it.
    if (AcquireLock && FLockableObjects && !LockObject(Value, 1))
        throw platform::Exception("Cannot lock new handle object (" + DecimalText(handle) + ")");
}

// Takes the object out without deleting it; it is then the caller's to free. The result tells
// whether its handle was in use.
bool TVORKELHandleObjects::RemoveObject(TVORKELHandleObject* Value, bool ReleaseLock) {
    const int32_t handle = Value->GetHandle();
    if (handle == 0) return false;
    const bool inUse = ValidHandle(handle) && FHandles.BitSet(handle);
    if (inUse) {
        FHandles.ClearBit(handle);
        if (handle < FObjectCapacity) FObjects[handle] = nullptr;
        if (ReleaseLock && FLockableObjects && !FFreeing) UnlockObject(Value);
    }
    // Comes last because UnlockObject still needs the handle to find the lock.
    Value->SetHandle(0);
    return inUse;
}

void TVORKELHandleObjects::SetObject(TVORKELHandleObject* Value) {
    const int32_t handle = Value->GetHandle();
    if (!ValidHandle(handle)) return;
    FHandles.SetBit(handle);
    SetNumObjects(handle + 1);
    FObjects[handle] = Value;
}

// Leaves the handle number in the object, so SetObject can put it back under the same one.
void TVORKELHandleObjects::ClearObject(TVORKELHandleObject* Value) {
    const int32_t handle = Value->GetHandle();
    if (!ValidHandle(handle)) return;
    FHandles.ClearBit(handle);
    if (handle < FObjectCapacity) FObjects[handle] = nullptr;
}

bool TVORKELHandleObjects::ObjectExists(int32_t Handle) const {
    return ValidHandle(Handle) && FHandles.BitSet(Handle);
}

TVORKELHandleObject* TVORKELHandleObjects::FindObject(int32_t Handle) const {
    if (!ObjectExists(Handle) || Handle >= FObjectCapacity) return nullptr;
    return FObjects[Handle];
}

// Handle is the cursor: start at 0 and pass it back unchanged to continue. A true result can come
// with a null object, when the handle is marked but its slot is empty.
bool TVORKELHandleObjects::NextObject(int32_t& Handle, TVORKELHandleObject*& HandleObject) const {
    int32_t handle = Handle;
    if (!FHandles.NextBitSet(handle)) {
        HandleObject = nullptr;
        return false;
    }
    Handle = handle;
    HandleObject = handle < FObjectCapacity ? FObjects[handle] : nullptr;
    return true;
}

bool TVORKELHandleObjects::LockObject(TVORKELHandleObject* Value, uint32_t WaitTimeout) {
    const int32_t handle = Value->GetHandle();
    if (!FLockableObjects || !ValidHandle(handle)) return false;
    TVORKELReadWriteLock* lock = FObjectLocks[handle].load();
    if (!lock) {
        TVORKELSectionGuard guard(FLockSection);
        // Another thread may have created the lock between the first look and entering the
        // section, so it is read again before one is made.
        lock = FObjectLocks[handle].load();
        if (!lock) {
            lock = new TVORKELReadWriteLock();
            FObjectLocks[handle].store(lock);
        }
    }
    return lock->EnterWrite(WaitTimeout);
}

bool TVORKELHandleObjects::UnlockObject(TVORKELHandleObject* Value) {
    const int32_t handle = Value->GetHandle();
    if (!FLockableObjects || !ValidHandle(handle) || handle >= FNumObjects.load(std::memory_order_relaxed))
        return false;
    TVORKELReadWriteLock* lock = FObjectLocks[handle].load();
    if (!lock) return false;
    return lock->LeaveWrite();
}

void TVORKELHandleObjects::FreeObjects() {
    struct FreeingFlag {
        bool& Flag;
        explicit FreeingFlag(bool& AFlag) : Flag(AFlag) { Flag = true; }
        // Resetting in a destructor clears the flag on every way out of FreeObjects. While it is
        // set, RemoveObject does not release locks.
        ~FreeingFlag() { Flag = false; }
    } freeing(FFreeing);
    int32_t handle = 0;
    TVORKELHandleObject* object = nullptr;
    while (NextObject(handle, object)) {
        if (!object) {
            // The cursor already moves past this handle; clearing the bit makes it free for reuse.
            FHandles.ClearBit(handle);
            continue;
        }
        // Unregistering before the delete means no slot points at a freed object, and a
        // RemoveObject call from its destructor finds the handle no longer in use.
        ClearObject(object);
        delete object;
    }
}

}  // namespace vorkellb
