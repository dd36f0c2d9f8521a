/*
 * Implements assignment between objects and the ownership tree of components. Ownership lives in
 * two places, the owner's FComponents and the child's FOwner, and InsertComponent and
 * RemoveComponent change both. Free notifications are likewise held on both sides, so whichever
 * component dies first can reach the other. Notification travels down the tree, and since
 * receivers may change the lists, the loops that send it walk copies and check membership again
 * before each call.
 */
#include "platform/db/component/component.h"

#include <algorithm>

#include "platform/core/exceptions.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

void TPersistent::Assign(const TPersistent* Source) {
    // AssignError throws, so a null Source never reaches the call below.
    if (Source == nullptr) AssignError(Source);
    Source->AssignTo(this);
}

// Reached when Source's class has no AssignTo of its own; the error is raised on Dest so that the
// message names both classes.
void TPersistent::AssignTo(TPersistent* Dest) const { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
    const UnicodeString from = Source != nullptr ? Source->ClassName() : UnicodeString(u"nil");
    throw EConvertError(Utf16ToUtf8(FormatDbMessage(TDbMessage::CannotAssign, {from, ClassName()})));
}

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    Destroying();
    // Others that asked are told first, while this component is still whole.
    const std::vector<TComponent*> notifies = FFreeNotifies;
    for (TComponent* other : notifies) {
        // An earlier receiver may have withdrawn this entry or been the cause of its removal, so
        // the copied pointer is used only if it is still registered.
        if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end()) continue;
        other->Notification(this, opRemove);
        other->RemoveNotification(this);
    }
    FFreeNotifies.clear();
    DestroyComponents();
    if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const UnicodeString& Name) const {
    // Unnamed components are never matched, so an owner may hold several of them.
    if (Name.empty()) return nullptr;
    for (TComponent* c : FComponents) {
        if (SameTextU(c->FName, Name)) return c;
    }
    return nullptr;
}

int TComponent::ComponentIndex() const {
    if (FOwner == nullptr) return -1;
    const auto& list = FOwner->FComponents;
    const auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::SetName(const UnicodeString& NewName) {
    if (NewName == FName) return;
    if (FOwner != nullptr && !NewName.empty()) {
        TComponent* other = FOwner->FindComponent(NewName);
        // Finding itself is allowed, which lets a component change only the case of its name, as
        // from Edit1 to EDIT1.
        if (other != nullptr && other != this) {
            throw EComponentError(Utf16ToUtf8(FormatDbMessage(TDbMessage::DuplicateName, {NewName})));
        }
    }
    FName = NewName;
}

void TComponent::SetComponentState(TComponentStateFlag Flag, bool On) {
    if (On) {
        FComponentState |= Flag;
    } else {
        FComponentState &= ~static_cast<uint32_t>(Flag);
    }
}

void TComponent::Destroying() {
    if (HasState(csDestroying)) return;
    FComponentState |= csDestroying;
    for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::Loaded() {
    FComponentState &= ~static_cast<uint32_t>(csLoading | csReading);
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    // Sent after both links are set; the new component is already in the list and so hears of its
    // own insertion.
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    const auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
    if (it == FComponents.end()) return;
    Notification(AComponent, opRemove);
    // Searches again because receivers of the notification may have changed the vector, which
    // would invalidate the first iterator.
    FComponents.erase(std::find(FComponents.begin(), FComponents.end(), AComponent));
    AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        // Detaching first leaves FOwner null, so the destructor does not call RemoveComponent a
        // second time.
        RemoveComponent(last);
        delete last;
    }
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
        FFreeNotifies.push_back(AComponent);
        // Registers the other direction. For A and B the calls run A to B, B to A, then A to B
        // again, where B is already listed and the recursion ends.
        AComponent->FreeNotification(this);
    }
    FComponentState |= csFreeNotification;
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    RemoveNotification(AComponent);
    AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
    const auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
    if (it != FFreeNotifies.end()) FFreeNotifies.erase(it);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    if (Operation == opRemove && AComponent != nullptr) RemoveNotification(AComponent);
    // A copy: a component may free or move others while it hears the news.
    const std::vector<TComponent*> owned = FComponents;
    for (TComponent* c : owned) {
        if (std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end()) c->Notification(AComponent, Operation);
    }
}

}  // namespace platform
