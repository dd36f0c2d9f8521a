/*
 * Keeps the declared custom functions and turns them into the engine's definition table. A
 * function item reads and writes its name and result type through GetFunctionRef, which leads to
 * the first item of the same name, while its parameter list is its own. The setters return early
 * on an equal value, then check that the engine is inactive, store, and report the change. That
 * report reaches TVORKELFunctions::Update, which drops the cached references so that the next
 * access resolves them again. BuildDefinitions walks the items in order and either fills the table
 * or empties it and passes the error on.
 */
#include "engine/dataset/functions/vorkel_functions.h"

#include <memory>

#include "engine/dataset/defs/field_type_map.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/engine/engine_instance.h"
#include "engine/storage/manager/hooks/custom_functions.h"
#include "platform/db/component/component.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {
namespace {

// Declarations change only while the engine is inactive.
void CheckEngineInactive() {
    // Without a global instance nothing can be active, so the change goes ahead.
    if (TVORKELEngineInstance* instance = GetGlobalEngineInstance()) instance->CheckInactive();
}

// Being noreturn, it lets callers go on after a failed check without a return of their own. An
// owner that is null or no component casts to null, and the error is then raised without a
// component.
[[noreturn]] void FunctionError(const platform::UnicodeString& Template, const platform::UnicodeString& Name,
                                const platform::TPersistent* Owner) {
    platform::DatabaseError(platform::FormatText(Template, {Name}),
                            dynamic_cast<const platform::TComponent*>(Owner));
}

}  // namespace

// ---- TVORKELFunctionParam ---------------------------------------------------------

TVORKELFunctionParam::TVORKELFunctionParam(platform::TCollection* Collection) : TCollectionItem(Collection) {}

TVORKELFunctionParam::TVORKELFunctionParam(TVORKELFunctionParams* Owner) : TCollectionItem(Owner) {}

void TVORKELFunctionParam::SetDataType(platform::TFieldType Value) {
    // Setting the present value again is allowed even while the engine is active, because this
    // return comes before the check.
    if (Value == FDataType) return;
    CheckEngineInactive();
    FDataType = Value;
    Changed(false);
}

void TVORKELFunctionParam::Assign(const platform::TPersistent* Source) {
    CheckEngineInactive();
    if (const auto* param = dynamic_cast<const TVORKELFunctionParam*>(Source)) {
        // Going through the setter means that an equal type sends no change notice.
        SetDataType(param->DataType());
        return;
    }
    TCollectionItem::Assign(Source);
}

// ---- TVORKELFunctionParams --------------------------------------------------------

TVORKELFunctionParams::TVORKELFunctionParams(TVORKELFunction* Owner)
    : TCollection([](platform::TCollection* c) { return new TVORKELFunctionParam(c); }), FOwner(Owner) {}

platform::TPersistent* TVORKELFunctionParams::GetOwner() const { return FOwner; }

void TVORKELFunctionParams::Assign(const platform::TPersistent* Source) {
    // Checked before the base class starts copying, so a refused assignment leaves the present
    // items in place.
    CheckEngineInactive();
    TCollection::Assign(Source);
}

void TVORKELFunctionParams::AssignTo(platform::TPersistent* Dest) const {
    if (auto* params = dynamic_cast<TVORKELFunctionParams*>(Dest)) {
        // Turned round into the target's Assign, so that a copy started from this side passes the
        // same engine check.
        params->Assign(this);
        return;
    }
    TCollection::AssignTo(Dest);
}

TVORKELFunctionParam* TVORKELFunctionParams::CreateFunctionParam(platform::TFieldType DataType) {
    // Checked before Add, as SetDataType's own check would come too late and leave a new item of
    // unknown type behind.
    CheckEngineInactive();
    auto* param = static_cast<TVORKELFunctionParam*>(Add());
    param->SetDataType(DataType);
    return param;
}

bool TVORKELFunctionParams::IsEqual(const TVORKELFunctionParams* Value) const {
    // The equal count makes each index of the loop valid in both lists.
    if (Value == nullptr || Value->Count() != Count()) return false;
    for (int i = 0; i < Count(); ++i) {
        if (Items(i)->DataType() != Value->Items(i)->DataType()) return false;
    }
    return true;
}

// ---- TVORKELFunction --------------------------------------------------------------

TVORKELFunction::TVORKELFunction(platform::TCollection* Collection)
    : TCollectionItem(Collection), FFunctionParams(new TVORKELFunctionParams(this)) {}

TVORKELFunction::~TVORKELFunction() { delete FFunctionParams; }

// Resolves to the first item whose own name matches with letter case ignored. With "Sum" at index
// 0 and "SUM" at index 1, the second item yields the first. The search meets this item itself at
// the latest, so a named item in its collection finds a match. The result stays cached until
// ClearFunctionRef.
TVORKELFunction* TVORKELFunction::GetFunctionRef() const {
    auto* self = const_cast<TVORKELFunction*>(this);
    // An unnamed item must not be searched for: the empty name would match the first unnamed item,
    // and new items would share one result type.
    if (FName.empty() || Collection() == nullptr) return self;
    if (FFunctionRef == nullptr) {
        FFunctionRef = static_cast<TVORKELFunctions*>(Collection())->FunctionByName(FName);
    }
    return FFunctionRef;
}

platform::UnicodeString TVORKELFunction::Name() const { return GetFunctionRef()->FName; }

void TVORKELFunction::SetName(const platform::UnicodeString& Value) {
    // The comparison and the write both apply to the definition item, which may be an earlier one
    // than this.
    TVORKELFunction* target = GetFunctionRef();
    if (target->FName == Value) return;
    CheckEngineInactive();
    target->FName = Value;
    // The new name may be another function's: resolve again on next use.
    if (Collection() != nullptr) {
        // Inside a collection the notice leads to Update, which clears the reference of each item.
        // A lone item has no such path and clears its own below.
        Changed(false);
    } else {
        FFunctionRef = nullptr;
    }
}

platform::TFieldType TVORKELFunction::ResultType() const { return GetFunctionRef()->FResultType; }

void TVORKELFunction::SetResultType(platform::TFieldType Value) {
    TVORKELFunction* target = GetFunctionRef();
    if (target->FResultType == Value) return;
    CheckEngineInactive();
    // Stored in the definition item, so all items sharing the name read the new type.
    target->FResultType = Value;
    Changed(false);
}

void TVORKELFunction::SetParams(const TVORKELFunctionParams* Value) {
    CheckEngineInactive();
    FFunctionParams->Assign(Value);
}

void TVORKELFunction::Assign(const platform::TPersistent* Source) {
    CheckEngineInactive();
    if (const auto* function = dynamic_cast<const TVORKELFunction*>(Source)) {
        // Set before the name: an item still unnamed is its own reference, so the type lands here
        // and not in an earlier item that already bears the name.
        SetResultType(function->ResultType());
        // Name() gives the definition's spelling, so copying "SUM" declared after "Sum" yields
        // "Sum".
        SetName(function->Name());
        FFunctionParams->Assign(function->Params());
        return;
    }
    TCollectionItem::Assign(Source);
}

platform::UnicodeString TVORKELFunction::GetDisplayName() const {
    const platform::UnicodeString name = Name();
    return name.empty() ? TCollectionItem::GetDisplayName() : name;
}

bool TVORKELFunction::IsEqual(const TVORKELFunction* Other) const {
    // Both sides are read through their references; parameter lists take no part.
    return Other != nullptr && Name() == Other->Name() && ResultType() == Other->ResultType();
}

// ---- TVORKELFunctions -------------------------------------------------------------

TVORKELFunctions::TVORKELFunctions(platform::TPersistent* Owner)
    : TCollection([](platform::TCollection* c) { return new TVORKELFunction(c); }), FOwner(Owner) {}

void TVORKELFunctions::Update(platform::TCollectionItem* Item) {
    // One rename can change which item comes first for several others, so the references of all
    // items go, not just that of Item.
    for (int i = 0; i < Count(); ++i) Items(i)->ClearFunctionRef();
    TCollection::Update(Item);
}

void TVORKELFunctions::Assign(const platform::TPersistent* Source) {
    CheckEngineInactive();
    TCollection::Assign(Source);
}

void TVORKELFunctions::AssignTo(platform::TPersistent* Dest) const {
    if (auto* functions = dynamic_cast<TVORKELFunctions*>(Dest)) {
        functions->Assign(this);
        return;
    }
    TCollection::AssignTo(Dest);
}

TVORKELFunction* TVORKELFunctions::CreateFunction(platform::TFieldType ResultType,
                                                  const platform::UnicodeString& FunctionName) {
    CheckEngineInactive();
    auto* function = static_cast<TVORKELFunction*>(Add());
    // The name goes first here, so the type of a name already declared is written to its first
    // item: "Sum" as integer followed by "SUM" as float leaves both reading float.
    function->SetName(FunctionName);
    function->SetResultType(ResultType);
    return function;
}

bool TVORKELFunctions::IsEqual(const TVORKELFunctions* Value) const {
    if (Value == nullptr || Value->Count() != Count()) return false;
    for (int i = 0; i < Count(); ++i) {
        if (!Items(i)->IsEqual(Value->Items(i))) return false;
    }
    return true;
}

TVORKELFunction* TVORKELFunctions::FindFunction(const platform::UnicodeString& Name) const {
    for (int i = 0; i < Count(); ++i) {
        // Compares OwnName because Name() resolves through FunctionByName back into this search
        // and would recurse without end.
        if (platform::SameTextU(Items(i)->OwnName(), Name)) return Items(i);
    }
    return nullptr;
}

TVORKELFunction* TVORKELFunctions::FunctionByName(const platform::UnicodeString& Name) const {
    TVORKELFunction* function = FindFunction(Name);
    if (function == nullptr) FunctionError(u"Function '%s' not found", Name, FOwner);
    return function;
}

uint16_t TVORKELFunctions::BuildDefinitions(vorkelen::TVORKELFunctionTable& Definitions) const {
    // Checked before anything is added, so that a refused declaration list
    // leaves no half-filled table behind.
    if (Count() > MaxFunctions) {
        platform::DatabaseError(
            platform::FormatText(u"Too many custom functions declared (at most %s)", {platform::IntToStrU(MaxFunctions)}),
            dynamic_cast<const platform::TComponent*>(FOwner));
    }
    try {
        for (int i = 0; i < Count(); ++i) {
            const TVORKELFunction* function = Items(i);
            auto definition = std::make_unique<vorkelcn::TVORKELFunctionDefinition>();
            std::string name = platform::UnicodeToAnsi(function->OwnName());
            // The limit counts bytes after conversion, not UTF-16 units: 130 two-byte characters
            // already make 260 bytes and are cut.
            if (name.size() > 255) name.resize(255);
            definition->SetFunctionName(name);
            uint8_t type = 0;
            uint8_t subType = 0;
            FieldTypeToEngineType(function->ResultType(), type, subType);
            if (type == 0) FunctionError(u"No function result type for function '%s'", function->OwnName(), FOwner);
            // Stored before the parameter loop, which reuses type and subType.
            definition->SetResultType(type);
            definition->SetResultSubType(subType);
            const TVORKELFunctionParams* params = function->Params();
            if (params->Count() > MaxFunctionParams) {
                FunctionError(u"Function '%s' has more than 64 parameters", function->OwnName(), FOwner);
            }
            for (int j = 0; j < params->Count(); ++j) {
                FieldTypeToEngineType(params->Items(j)->DataType(), type, subType);
                if (type == 0) {
                    FunctionError(u"Function parameter data type missing for function '%s'", function->OwnName(),
                                  FOwner);
                }
                definition->AddParam(type, subType);
            }
            Definitions.Add(std::move(definition));
        }
    } catch (...) {
        // Clear also removes definitions that were in the table before this call; the original
        // error then travels on.
        Definitions.Clear();
        throw;
    }
    return static_cast<uint16_t>(Count());
}

}  // namespace vorkeltb
