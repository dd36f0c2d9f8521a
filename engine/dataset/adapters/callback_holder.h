// TVORKELCallbackHolder: keeps a component made for the engine's callbacks
// (a callback session or database) on the engine object that the component
// wraps, which frees it with itself. The component may also go first (its
// owner frees it); the holder then hears of it and frees nothing.
#pragma once

#include "engine/storage/support/lists/base_object.h"
#include "platform/db/component/component.h"

namespace vorkeltb {

class TVORKELCallbackHolder : public vorkellb::TVORKELBaseObject, public platform::TComponent {
public:
    explicit TVORKELCallbackHolder(platform::TComponent* Held) : platform::TComponent(nullptr), FHeld(Held) {
        FHeld->FreeNotification(this);
    }
    ~TVORKELCallbackHolder() override {
        platform::TComponent* held = FHeld;
        FHeld = nullptr;
        if (held != nullptr) {
            held->RemoveFreeNotification(this);
            delete held;
        }
    }

    platform::TComponent* Held() const { return FHeld; }

    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override {
        platform::TComponent::Notification(AComponent, Operation);
        if (Operation == platform::opRemove && AComponent == FHeld) FHeld = nullptr;
    }

private:
    platform::TComponent* FHeld;
};

}  // namespace vorkeltb
