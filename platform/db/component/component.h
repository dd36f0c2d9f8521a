// TPersistent and TComponent: the root of the dataset layer's objects.
//
// A component may have an owner. The owner keeps a list of the components it
// owns and frees them when it is freed, last-created first; a component freed
// directly takes itself off its owner's list. Components created with an
// owner are made with new and belong to that owner; components without an
// owner belong to whoever made them.
//
// Insertion into and removal from an owner are announced through
// Notification, which the owner passes on to everything it owns. A component
// may also ask another for a free notification: it hears opRemove when that
// other component is freed, owner or not.
//
// Component state (loading, design mode, destroying) can be set from code so
// that stream and design-time branches of derived classes run; Loaded ends
// the loading state and runs once per load.
//
// Components are single-threaded objects.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/text.h"

namespace platform {

class TPersistent {
public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;
    virtual ~TPersistent() = default;

    // Copies Source into this object; the base asks Source to AssignTo this
    // object, and fails with EConvertError when neither side knows the other.
    virtual void Assign(const TPersistent* Source);
    // The class name shown in messages and generated names.
    virtual UnicodeString ClassName() const { return u"TPersistent"; }

protected:
    virtual void AssignTo(TPersistent* Dest) const;
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : uint32_t {
    csLoading = 1u << 0,
    csReading = 1u << 1,
    csWriting = 1u << 2,
    csDestroying = 1u << 3,
    csDesigning = 1u << 4,
    csUpdating = 1u << 5,
    csFreeNotification = 1u << 6,
};
using TComponentState = uint32_t;

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    UnicodeString ClassName() const override { return u"TComponent"; }

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(static_cast<std::size_t>(Index)); }
    // The owned component of that name (case-insensitive), or null.
    TComponent* FindComponent(const UnicodeString& Name) const;
    int ComponentIndex() const;

    const UnicodeString& Name() const { return FName; }
    virtual void SetName(const UnicodeString& NewName);

    TComponentState ComponentState() const { return FComponentState; }
    bool HasState(TComponentStateFlag Flag) const { return (FComponentState & Flag) != 0; }
    // Sets or clears a state flag from code (loading, design mode, ...).
    void SetComponentState(TComponentStateFlag Flag, bool On);
    // Marks the component and everything it owns as being destroyed.
    void Destroying();

    // Ends loading: clears csLoading and csReading. Derived classes act on the
    // values they read, then call this.
    virtual void Loaded();

    // Ownership changes. InsertComponent takes a component (removing it from
    // its old owner) and announces opInsert; RemoveComponent announces opRemove
    // and lets it go without freeing it.
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    // Frees every owned component, last-created first.
    void DestroyComponents();

    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // Announces an insertion or removal to this component and to everything
    // it owns. Public so that containers can forward it.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
    void RemoveNotification(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    UnicodeString FName;
    TComponentState FComponentState = 0;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
};

}  // namespace platform
