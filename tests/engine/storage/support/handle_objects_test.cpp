/*
 * Exercises a registry that gives each object a numbered handle, finds objects by it and can keep
 * a lock per handle. Adding sets the handle on the object and removing resets it to 0. Objects
 * still registered when the registry is destroyed are freed by it, so tests that own their objects
 * must take them out first. The later tests cover the locks: when they are made, who is kept out,
 * and how they behave while handles are reused or the registry grows.
 */
#include "engine/storage/support/lists/handle_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/exceptions.h"

namespace {

using namespace vorkellb;

// A registered object that counts the living ones and may unregister itself
// when it is freed.
struct Registered : TVORKELHandleObject {
    explicit Registered(int& Alive, TVORKELHandleObjects* Registry = nullptr) : FAlive(Alive), FRegistry(Registry) {
        ++FAlive;
    }
    ~Registered() override {
        // The answer goes to a static member because the object is gone when the test reads it.
        // The call may come while the registry itself is freeing the object.
        if (FRegistry) RemovedInDestructor = FRegistry->RemoveObject(this, true);
        --FAlive;
    }
    // Refers to a counter in the test, which must be declared before the registry so that it still
    // exists when the registry frees its objects.
    int& FAlive;
    TVORKELHandleObjects* FRegistry;
    static inline bool RemovedInDestructor = true;
};

TEST(HandleObjectsTest, CapacityOf64HandsOutLowestFreeFirstAndRefusesThe65th) {
    int alive = 0;
    {
        TVORKELHandleObjects registry(64, false);
        std::vector<Registered*> objects;
        for (int i = 1; i <= 64; ++i) {
            objects.push_back(new Registered(alive));
            registry.AddObject(objects.back(), false);
            EXPECT_EQ(objects.back()->GetHandle(), i);
        }
        // The count is one above the highest handle used, as handles start at 1: 64 + 1 = 65.
        EXPECT_EQ(registry.GetNumObjects(), 65);

        // objects[1] holds handle 2. Once removed, 2 is the lowest free handle, so adding the
        // object again must return it although 1 and 3 to 64 are taken.
        EXPECT_TRUE(registry.RemoveObject(objects[1], false));
        EXPECT_EQ(objects[1]->GetHandle(), 0);
        EXPECT_FALSE(registry.ObjectExists(2));
        EXPECT_EQ(registry.FindObject(2), nullptr);
        registry.AddObject(objects[1], false);
        EXPECT_EQ(objects[1]->GetHandle(), 2);

        // A local object works here because its registration fails, so the registry never comes to
        // own it.
        Registered extra(alive);
        try {
            registry.AddObject(&extra, false);
            FAIL() << "the 65th object was registered";
        } catch (const platform::Exception& error) {
            EXPECT_STREQ(error.what(), "Handle objects container capacity (64) exceeded");
        }
        EXPECT_EQ(extra.GetHandle(), 0);

        // One removed by its owner is the owner's to free.
        ASSERT_TRUE(registry.RemoveObject(objects[9], false));
        delete objects[9];
        // 64 objects and extra make 65; one was deleted, which leaves 64.
        EXPECT_EQ(alive, 64);
    }
    // The registry freed the 63 objects still registered; `extra` is gone with its scope.
    EXPECT_EQ(alive, 0);
}

TEST(HandleObjectsTest, RemovingAnUnregisteredObjectAnswersFalse) {
    int alive = 0;
    TVORKELHandleObjects registry(16, false);
    Registered never(alive);
    EXPECT_FALSE(registry.RemoveObject(&never, true));
    EXPECT_EQ(never.GetHandle(), 0);

    Registered once(alive);
    registry.AddObject(&once, false);
    EXPECT_TRUE(registry.RemoveObject(&once, true));
    // The first removal reset the handle to 0, so the second finds nothing to remove.
    EXPECT_FALSE(registry.RemoveObject(&once, true));
    EXPECT_EQ(once.GetHandle(), 0);

    // A handle beyond the capacity is not in use; the object's handle is reset.
    Registered stray(alive);
    // With a capacity of 16, handle 17 is the first one out of range.
    stray.SetHandle(17);
    EXPECT_FALSE(registry.RemoveObject(&stray, false));
    EXPECT_EQ(stray.GetHandle(), 0);
}

TEST(HandleObjectsTest, FindAndNextObjectWalkTheHandlesInUse) {
    int alive = 0;
    TVORKELHandleObjects registry(64, false);
    Registered three(alive), seven(alive);
    three.SetHandle(3);
    seven.SetHandle(7);
    // SetObject uses the handle the object already carries. Registering 7 before 3 shows that the
    // walk below follows handle order, not the order of adding.
    registry.SetObject(&seven);
    registry.SetObject(&three);

    // The walk starts from 0 and each call looks for the next used handle above the one passed in,
    // so the variable must be handed back unchanged.
    int32_t handle = 0;
    TVORKELHandleObject* object = nullptr;
    ASSERT_TRUE(registry.NextObject(handle, object));
    EXPECT_EQ(handle, 3);
    EXPECT_EQ(object, &three);
    ASSERT_TRUE(registry.NextObject(handle, object));
    EXPECT_EQ(handle, 7);
    EXPECT_EQ(object, &seven);
    EXPECT_FALSE(registry.NextObject(handle, object));
    EXPECT_EQ(object, nullptr);

    for (int32_t invalid : {0, -1, 65, 1000}) {
        EXPECT_EQ(registry.FindObject(invalid), nullptr) << invalid;
        EXPECT_FALSE(registry.ObjectExists(invalid)) << invalid;
    }
    EXPECT_EQ(registry.FindObject(7), &seven);
    EXPECT_TRUE(registry.ObjectExists(3));

    // ClearObject frees the handle but leaves it on the object.
    registry.ClearObject(&three);
    EXPECT_FALSE(registry.ObjectExists(3));
    EXPECT_EQ(three.GetHandle(), 3);
    // Both locals must be out before the test ends. They are destroyed before the registry, which
    // would otherwise free objects that no longer exist.
    registry.ClearObject(&seven);
    // Nothing is left for the registry to free; the locals free themselves.
}

TEST(HandleObjectsTest, ObjectThatUnregistersItselfCopesWithBeingFreedByTheRegistry) {
    int alive = 0;
    {
        TVORKELHandleObjects registry(16, true);
        auto* first = new Registered(alive, &registry);
        auto* second = new Registered(alive, &registry);
        // This object stays registered with its lock held, so the registry's destructor has to
        // cope with that as well.
        registry.AddObject(first, true);
        registry.AddObject(second, false);
        delete second;  // removes itself
        EXPECT_TRUE(Registered::RemovedInDestructor);
        EXPECT_FALSE(registry.ObjectExists(2));
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
    // The destructor of the first object ran last and overwrote the static member.
    EXPECT_FALSE(Registered::RemovedInDestructor);  // the registry had removed it first
}

TEST(HandleObjectsTest, NumObjectsOnlyGrows) {
    int alive = 0;
    TVORKELHandleObjects registry(4096, false);
    std::vector<std::unique_ptr<Registered>> objects;
    // 300 objects go beyond one growth step of 256, so the arrays must be enlarged on the way.
    for (int i = 0; i < 300; ++i) {
        objects.push_back(std::make_unique<Registered>(alive));
        registry.AddObject(objects.back().get(), false);
    }
    EXPECT_EQ(registry.GetNumObjects(), 301);
    // The unique pointers own the objects and are destroyed before the registry, so each one must
    // be unregistered here.
    for (auto& object : objects) registry.RemoveObject(object.get(), false);
    EXPECT_EQ(registry.GetNumObjects(), 301);
    // 20 is below the current 301 and is ignored; the 1000 below is higher and is taken over.
    registry.SetNumObjects(20);
    EXPECT_EQ(registry.GetNumObjects(), 301);
    registry.SetNumObjects(1000);
    EXPECT_EQ(registry.GetNumObjects(), 1000);
    EXPECT_EQ(registry.GetMaximumSize(), 4096);
}

TEST(HandleObjectsTest, ObjectLocksAreMadeOnFirstUseAndExcludeOtherThreads) {
    int alive = 0;
    TVORKELHandleObjects registry(64, true);
    Registered object(alive);
    EXPECT_FALSE(registry.LockObject(&object, 0));  // no valid handle yet
    registry.AddObject(&object, false);
    EXPECT_FALSE(registry.UnlockObject(&object));  // no lock made yet
    ASSERT_TRUE(registry.LockObject(&object, 0));

    // Starts as true, so the false expected below can only come from the other thread's failed
    // attempt.
    std::atomic<bool> otherGotIt{true};
    std::thread other([&] { otherGotIt = registry.LockObject(&object, 10); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    EXPECT_TRUE(registry.UnlockObject(&object));
    std::thread again([&] {
        // The lock is taken and released on the same thread, and is free again when the thread
        // ends.
        otherGotIt = registry.LockObject(&object, 1000);
        registry.UnlockObject(&object);
    });
    again.join();
    EXPECT_TRUE(otherGotIt);

    // RemoveObject with ReleaseLock leaves the object's lock.
    ASSERT_TRUE(registry.LockObject(&object, 0));
    EXPECT_TRUE(registry.RemoveObject(&object, true));
    // Adding with a lock raises if the lock cannot be taken, so this succeeds only because the
    // removal above released it.
    registry.AddObject(&object, true);  // the same handle, lockable again at once
    EXPECT_TRUE(registry.RemoveObject(&object, true));
}

TEST(HandleObjectsTest, NewObjectWhoseLockIsHeldRaisesButStaysRegistered) {
    int alive = 0;
    TVORKELHandleObjects registry(16, true);
    Registered first(alive), second(alive);
    registry.AddObject(&first, true);
    // Passing false for ReleaseLock keeps the lock with the handle, not with the object, so
    // whoever gets handle 1 next inherits a locked one.
    EXPECT_TRUE(registry.RemoveObject(&first, false));  // handle 1 free, its lock still held
    try {
        registry.AddObject(&second, true);
        FAIL() << "the lock was taken twice";
    } catch (const platform::Exception& error) {
        EXPECT_STREQ(error.what(), "Cannot lock new handle object (1)");
    }
    EXPECT_EQ(second.GetHandle(), 1);
    EXPECT_EQ(registry.FindObject(1), &second);
    // This releases the lock that was taken for the first object, since both objects had handle 1.
    EXPECT_TRUE(registry.UnlockObject(&second));
    EXPECT_TRUE(registry.RemoveObject(&second, false));
}

TEST(HandleObjectsTest, RegistryWithoutObjectLocksLocksNothing) {
    int alive = 0;
    TVORKELHandleObjects registry(16, false);
    Registered object(alive);
    registry.AddObject(&object, true);  // AcquireLock has no effect here
    EXPECT_FALSE(registry.LockObject(&object, 0));
    EXPECT_FALSE(registry.UnlockObject(&object));
    registry.RemoveObject(&object, true);
}

TEST(HandleObjectsTest, ThreadsLockingObjectsSerialiseTheirWork) {
    int alive = 0;
    TVORKELHandleObjects registry(64, true);
    std::vector<std::unique_ptr<Registered>> objects;
    for (int i = 0; i < 4; ++i) {
        objects.push_back(std::make_unique<Registered>(alive));
        registry.AddObject(objects.back().get(), false);
    }
    // Plain integers on purpose: only the object locks keep the increments apart, so a lock that
    // let two threads in could lose counts.
    int counters[4] = {0, 0, 0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // The threads start at different objects and move round them. Each thread visits
                // each object 500 / 4 = 125 times, and four threads make 500 per counter.
                const int which = (t + i) % 4;
                ASSERT_TRUE(registry.LockObject(objects[which].get(), WaitTimeoutInfinite));
                ++counters[which];
                registry.UnlockObject(objects[which].get());
            }
        });
    for (auto& thread : threads) thread.join();
    for (int c : counters) EXPECT_EQ(c, 500);
    for (auto& object : objects) registry.RemoveObject(object.get(), false);
}

// The registry's arrays grow while objects are added; a thread that works on
// an object already registered keeps locking it meanwhile.
TEST(HandleObjectsTest, ObjectLocksStayUsableWhileTheRegistryGrows) {
    int alive = 0;
    TVORKELHandleObjects registry(4096, true);
    Registered first(alive);
    registry.AddObject(&first, false);
    std::atomic<bool> adding{true};
    std::atomic<int> locked{0};
    std::thread worker([&] {
        // The worker goes on until adding has ended and it has also made 100 passes, so the check
        // below holds even if adding finishes first.
        while (adding || locked < 100) {
            ASSERT_TRUE(registry.LockObject(&first, WaitTimeoutInfinite));
            ++locked;
            EXPECT_TRUE(registry.UnlockObject(&first));
        }
    });
    std::vector<std::unique_ptr<Registered>> added;
    for (int i = 0; i < 2000; ++i) {  // past many growth steps of 256
        added.push_back(std::make_unique<Registered>(alive));
        // Objects with an even index are added locked, so new locks are made while the worker uses
        // an old one. The test thread holds them until the loop below.
        registry.AddObject(added.back().get(), i % 2 == 0);
    }
    adding = false;
    worker.join();
    EXPECT_GE(locked, 100);
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (i % 2 == 0) {
            EXPECT_TRUE(registry.UnlockObject(added[i].get()));
        }
        // Unregistered before the vector frees it, as the registry would otherwise keep a pointer
        // to a dead object.
        EXPECT_TRUE(registry.RemoveObject(added[i].get(), false));
    }
    EXPECT_TRUE(registry.RemoveObject(&first, false));
}

}  // namespace
