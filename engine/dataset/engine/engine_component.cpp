#include "engine/dataset/engine/engine_component.h"

#include "engine/dataset/engine/dataset_namespace.h"
#include "platform/db/errors/db_errors.h"

namespace vorkeltb {
namespace {

int32_t engine_component_count = 0;

// Made before the component's base, so that the instance exists for
// everything the component does from its first line on.
platform::TComponent* MakeInstanceFor(platform::TComponent* AOwner) {
    if (GetGlobalEngineInstance() == nullptr) detail::SetGlobalEngineInstance(new TVORKELEngineInstance);
    ++engine_component_count;
    return AOwner;
}

}  // namespace

TVORKELEngine::TVORKELEngine(platform::TComponent* AOwner) : platform::TComponent(MakeInstanceFor(AOwner)) {
    FStoreActive = true;
}

TVORKELEngine::~TVORKELEngine() {
    FFunctions.reset();
    if (--engine_component_count > 0) return;
    // The sessions the instance frees still reach it through the reference;
    // the instance's destructor lets no exception out.
    delete GetGlobalEngineInstance();
    detail::SetGlobalEngineInstance(nullptr);
}

TVORKELFunctions* TVORKELEngine::GetFunctions() const {
    if (!HasState(platform::csDesigning)) return &Instance().Functions();
    // Made on first use, since the design state is set after construction.
    if (FFunctions == nullptr) {
        auto* self = const_cast<TVORKELEngine*>(this);
        self->FFunctions = std::make_unique<TVORKELFunctions>(self);
    }
    return FFunctions.get();
}

void TVORKELEngine::SetFunctions(const TVORKELFunctions* Value) { GetFunctions()->Assign(Value); }

int32_t TVORKELEngine::ComponentCount() { return engine_component_count; }

TVORKELEngineInstance& TVORKELEngine::Instance() const { return *GetGlobalEngineInstance(); }

void TVORKELEngine::SetActive(bool Value) {
    if (HasState(platform::csLoading) || HasState(platform::csReading)) {
        FStreamedActive = Value;
        Instance().SetActive(false);
        return;
    }
    Instance().SetActive(Value);
}

void TVORKELEngine::Loaded() {
    platform::TComponent::Loaded();
    try {
        SetActive(FStreamedActive);
        FStreamedActive = false;
    } catch (...) {
        FStreamedActive = false;
        if (!HasState(platform::csDesigning)) throw;
        platform::HandleApplicationException(this, std::current_exception());
    }
}

}  // namespace vorkeltb
