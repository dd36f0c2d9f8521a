// TVORKELHandleObjects: a handle registry. It gives engine objects small
// integer handles (1 to its capacity, lowest free first), finds them again by
// handle and, when its objects are lockable, keeps a read/write lock per
// object, made on first use and taken for writing only.
//
// Ownership: the registry does not own an object while its owner keeps it
// registered, but frees every object still registered when the registry is
// freed (or FreeObjects runs). An object that removes itself in its
// destructor must cope with having been removed already (RemoveObject then
// answers false). The object locks belong to the registry.
//
// Locks: adding, removing and finding are not locked; the registry's users
// serialise them. Only the lazy creation of object locks runs under the
// registry's own section; the object locks themselves serialise work on one
// object between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/support/lists/bitmap.h"
#include "engine/storage/support/sync_objects.h"

namespace vorkellb {

class TVORKELHandleObjects : public TVORKELBaseObject {
public:
    // MaximumSize is the capacity (at least 16); the object slots grow in
    // steps of a sixteenth of it.
    TVORKELHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
    // Frees the objects still registered, then the object locks.
    ~TVORKELHandleObjects() override;

    // Registers Value under the lowest free handle and sets its handle.
    // Raises platform::Exception "Handle objects container capacity (%s)
    // exceeded" when every handle is in use, and "Cannot lock new handle
    // object (%s)" when AcquireLock is set, the registry is lockable and the
    // new object's lock cannot be taken within 1 ms (it stays registered).
    void AddObject(TVORKELHandleObject* Value, bool AcquireLock);
    // Unregisters Value (its handle becomes 0 in any case); true when its
    // handle was in use. With ReleaseLock its object lock is left.
    bool RemoveObject(TVORKELHandleObject* Value, bool ReleaseLock);
    // Marks Value's own handle in use and stores Value there (frees nothing).
    void SetObject(TVORKELHandleObject* Value);
    // Marks Value's handle free and empties its slot; Value keeps its handle.
    void ClearObject(TVORKELHandleObject* Value);

    bool ObjectExists(int32_t Handle) const;
    // The object registered under Handle, null when none.
    TVORKELHandleObject* FindObject(int32_t Handle) const;
    // The next handle in use above Handle (start with 0) and its object;
    // false with HandleObject null when there is none.
    bool NextObject(int32_t& Handle, TVORKELHandleObject*& HandleObject) const;

    // Enters Value's lock for writing within WaitTimeout ms, making the lock
    // on first use; false when not lockable, the handle is not valid or the
    // wait fails.
    bool LockObject(TVORKELHandleObject* Value, uint32_t WaitTimeout);
    // Leaves Value's lock; false when there is none to leave.
    bool UnlockObject(TVORKELHandleObject* Value);

    // Frees every registered object, lowest handle first.
    void FreeObjects();

    int32_t GetNumObjects() const { return FNumObjects.load(std::memory_order_relaxed); }
    // Raises NumObjects to Value (never lowers it) and grows the arrays.
    void SetNumObjects(int32_t Value);
    int32_t GetMaximumSize() const { return FHandles.GetBitCount(); }

private:
    bool ValidHandle(int32_t Handle) const { return Handle >= 1 && Handle <= FHandles.GetBitCount(); }
    void GrowArrays(int32_t Needed);

    TVORKELBitmap FHandles;  // bit h set: handle h in use
    bool FLockableObjects;
    bool FFreeing = false;
    std::vector<TVORKELHandleObject*> FObjects;  // indexed by handle, slot 0 unused
    TVORKELCriticalSection FLockSection;
    // One slot per handle when lockable, made whole with the registry and
    // never moved: a thread may take an object's lock while another adds
    // objects. Slots are read outside the section, so they are atomic. The
    // locks are owned.
    std::unique_ptr<std::atomic<TVORKELReadWriteLock*>[]> FObjectLocks;
    // Read by UnlockObject on any thread.
    std::atomic<int32_t> FNumObjects{0};
    int32_t FObjectExpandCount;
    int32_t FObjectCapacity = 0;
};

}  // namespace vorkellb
