// Custom SQL function declarations: TVORKELFunctions holds one
// TVORKELFunction per function (its name, result type and parameter types in
// a TVORKELFunctionParams of TVORKELFunctionParam items). The engine
// instance owns one collection; the engine manager reads it once per
// activation through BuildDefinitions and keeps the definitions until Reset.
//
// Declarations change only while the engine is inactive: every change raises
// "Cannot perform this operation when the engine is active" otherwise and
// leaves the collection as it was.
//
// Two functions whose names differ only in letter case are one function: the
// later items read and write the first one's name and result type through
// their definition reference, which is resolved on first use and dropped on
// every change of the collection.
#pragma once

#include <cstdint>

#include "platform/core/text.h"
#include "platform/db/component/collection.h"
#include "platform/db/fields/field_types.h"

namespace vorkelen {
class TVORKELFunctionTable;
}

namespace vorkeltb {

class TVORKELFunction;
class TVORKELFunctionParams;

class TVORKELFunctionParam : public platform::TCollectionItem {
public:
    explicit TVORKELFunctionParam(platform::TCollection* Collection);
    explicit TVORKELFunctionParam(TVORKELFunctionParams* Owner);

    platform::UnicodeString ClassName() const override { return u"TVORKELFunctionParam"; }
    void Assign(const platform::TPersistent* Source) override;

    platform::TFieldType DataType() const { return FDataType; }
    void SetDataType(platform::TFieldType Value);

private:
    platform::TFieldType FDataType = platform::ftUnknown;
};

class TVORKELFunctionParams : public platform::TCollection {
public:
    explicit TVORKELFunctionParams(TVORKELFunction* Owner);

    platform::UnicodeString ClassName() const override { return u"TVORKELFunctionParams"; }
    platform::TPersistent* GetOwner() const override;
    void Assign(const platform::TPersistent* Source) override;

    TVORKELFunctionParam* Items(int Index) const { return static_cast<TVORKELFunctionParam*>(GetItem(Index)); }
    TVORKELFunctionParam* CreateFunctionParam(platform::TFieldType DataType);
    // Same count and equal data types position by position.
    bool IsEqual(const TVORKELFunctionParams* Value) const;

protected:
    void AssignTo(platform::TPersistent* Dest) const override;

private:
    TVORKELFunction* FOwner;
};

class TVORKELFunction : public platform::TCollectionItem {
public:
    explicit TVORKELFunction(platform::TCollection* Collection);
    ~TVORKELFunction() override;

    platform::UnicodeString ClassName() const override { return u"TVORKELFunction"; }
    platform::UnicodeString GetDisplayName() const override;
    void Assign(const platform::TPersistent* Source) override;

    // Read and written through the definition reference.
    platform::UnicodeString Name() const;
    void SetName(const platform::UnicodeString& Value);
    platform::TFieldType ResultType() const;
    void SetResultType(platform::TFieldType Value);
    TVORKELFunctionParams* Params() const { return FFunctionParams; }
    void SetParams(const TVORKELFunctionParams* Value);

    // Equal names (exact) and equal result types.
    bool IsEqual(const TVORKELFunction* Other) const;

    // The item holding this function's name and result type: itself when it
    // has no name or no collection, else the first item of that name.
    TVORKELFunction* GetFunctionRef() const;
    void ClearFunctionRef() { FFunctionRef = nullptr; }
    // The item's own name, not the reference's (what the engine receives).
    const platform::UnicodeString& OwnName() const { return FName; }

private:
    mutable TVORKELFunction* FFunctionRef = nullptr;
    platform::UnicodeString FName;
    platform::TFieldType FResultType = platform::ftUnknown;
    TVORKELFunctionParams* FFunctionParams;
};

class TVORKELFunctions : public platform::TCollection {
public:
    // The engine manager keeps at most this many functions, each with at
    // most MaxFunctionParams parameters.
    static constexpr int MaxFunctions = 1023;
    static constexpr int MaxFunctionParams = 64;

    // Owner: the component owning the collection, null for the engine
    // instance's own.
    explicit TVORKELFunctions(platform::TPersistent* Owner);

    platform::UnicodeString ClassName() const override { return u"TVORKELFunctions"; }
    platform::TPersistent* GetOwner() const override { return FOwner; }
    void Assign(const platform::TPersistent* Source) override;

    TVORKELFunction* Items(int Index) const { return static_cast<TVORKELFunction*>(GetItem(Index)); }
    TVORKELFunction* CreateFunction(platform::TFieldType ResultType, const platform::UnicodeString& FunctionName);
    // Same count and, position by position, equal names and result types.
    bool IsEqual(const TVORKELFunctions* Value) const;
    // The first function of that name, letter case ignored; null when none.
    TVORKELFunction* FindFunction(const platform::UnicodeString& Name) const;
    // FindFunction, else "Function '%s' not found".
    TVORKELFunction* FunctionByName(const platform::UnicodeString& Name) const;

    // Adds one definition per function to the engine's table and returns the
    // number added. A result or parameter type without an engine type, more
    // than 64 parameters or more than 1,023 functions raise the platform's
    // database error, and the table is left empty.
    uint16_t BuildDefinitions(vorkelen::TVORKELFunctionTable& Definitions) const;

protected:
    void AssignTo(platform::TPersistent* Dest) const override;
    void Update(platform::TCollectionItem* Item) override;

private:
    platform::TPersistent* FOwner;
};

}  // namespace vorkeltb
