// TVORKELParams and TVORKELParam: the engine's parameter collection (name,
// platform field type, value, bound and null flags). It serves the query
// component, the database component's provider support and the other
// components that hand values to SQL; it also holds the SQL script scanner
// (param_scanner.cpp) and the marshalling of values for a statement manager
// (param_marshalling.cpp).
//
// Parameters that share a name share one value: DataType and Value always go
// through the first parameter of that name (cached in FParamRef, cleared
// whenever the collection changes). Strings are held as 8-bit CP932 text.
//
// Engine layout of one value (GetDataSize, GetData, SetData): strings and
// memos 8-bit text + zero; small integer, word, Boolean 16 bits; integer and
// auto-increment 32 bits; date a day number; time milliseconds since
// midnight; float and currency a double; date-time a double timestamp; BCD
// the 34-byte record; large integer 64 bits; bytes the byte array; the BLOB
// kinds their raw bytes. An unknown type raises "項目 '%s' の型がわかりません",
// a kind the engine has no value for "項目 '%s' はサポートされていない種類です。".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/component/collection.h"
#include "platform/db/fields/field_types.h"
#include "platform/db/values/stream.h"
#include "platform/db/values/variant.h"

namespace platform {
class TField;
class TParam;
class TParams;
class TStringList;
}  // namespace platform

namespace vorkeltb {

class TVORKELParams;

class TVORKELParam : public platform::TCollectionItem {
public:
    explicit TVORKELParam(platform::TCollection* Collection) : TCollectionItem(Collection) {}

    platform::UnicodeString ClassName() const override { return u"TVORKELParam"; }
    platform::UnicodeString GetDisplayName() const override {
        return FName.empty() ? TCollectionItem::GetDisplayName() : FName;
    }

    // From a TVORKELParam, a platform parameter, a field, a string list, a
    // query (its result's table stream as a BLOB value); otherwise the
    // platform's assignment error.
    void Assign(const platform::TPersistent* Source) override;
    // To a field, a platform parameter or a query (the BLOB value loaded as
    // a table stream).
    void AssignTo(platform::TPersistent* Dest) const override;
    // AsMemo := the list's text.
    void Assign(const platform::TStringList& Source);

    const platform::UnicodeString& Name() const { return FName; }
    void SetName(const platform::UnicodeString& Value);
    // Read and written through the first parameter of the same name.
    platform::TFieldType DataType() const;
    void SetDataType(platform::TFieldType Value);
    // Sets the type keeping a value, converted to the type's variant kind
    // (cleared when it does not convert): the type a statement infers must
    // not lose a value set before preparation.
    void ConvertDataType(platform::TFieldType Value);
    const platform::Variant& Value() const;
    // Bound := not empty; null := empty or null; an unknown type is inferred
    // from the variant kind.
    void SetValue(const platform::Variant& Value);
    bool Bound() const { return FBound; }
    void SetBound(bool Value) { FBound = Value; }
    bool IsNull() const;
    void Clear();

    // ---- Typed access ------------------------------------------------------------
    // The setters set DataType to their kind, then Value; the getters give 0,
    // False, an empty string or 0.0 for a null parameter.
    bool AsBoolean() const;
    void SetAsBoolean(bool Value);
    double AsFloat() const;
    void SetAsFloat(double Value);
    // Value x 10,000.
    platform::Currency AsCurrency() const;
    void SetAsCurrency(platform::Currency Value);
    platform::Currency AsBCD() const { return AsCurrency(); }
    void SetAsBCD(platform::Currency Value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t Value);
    int32_t AsSmallInt() const { return AsInteger(); }
    void SetAsSmallInt(int32_t Value);
    int32_t AsWord() const { return AsInteger(); }
    void SetAsWord(int32_t Value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t Value);
    platform::UnicodeString AsString() const;
    void SetAsString(const platform::UnicodeString& Value);
    platform::UnicodeString AsMemo() const { return AsString(); }
    void SetAsMemo(const platform::UnicodeString& Value);
    // 8-bit byte string.
    std::string AsBlob() const;
    void SetAsBlob(const std::string& Value);
    platform::TDateTime AsDateTime() const;
    void SetAsDateTime(platform::TDateTime Value);
    platform::TDateTime AsDate() const { return AsDateTime(); }
    void SetAsDate(platform::TDateTime Value);
    platform::TDateTime AsTime() const { return AsDateTime(); }
    void SetAsTime(platform::TDateTime Value);
    // The text without a change of type.
    platform::UnicodeString Text() const { return AsString(); }
    void SetText(const platform::UnicodeString& Value);

    // Type from Field (fixed-width string: fixed char; memo over 512: string),
    // value or clear, Bound := True.
    void AssignFieldValue(const platform::TField* Field, const platform::Variant& Value);
    // The field's value and name.
    void AssignField(const platform::TField* Field);

    // The whole stream from position 0 into AsBlob (BlobType is not used).
    void LoadFromStream(platform::TStream& Stream, platform::TFieldType BlobType = platform::ftBlob);
    void LoadFromFile(const platform::UnicodeString& FileName, platform::TFieldType BlobType = platform::ftBlob);
    // AsBlob written from position 0.
    void SaveToStream(platform::TStream& Stream) const;
    void SaveToFile(const platform::UnicodeString& FileName) const;

    // ---- Engine layout -------------------------------------------------------------
    int32_t GetDataSize() const;
    // Writes GetDataSize() bytes of the value.
    void GetData(uint8_t* Buffer) const;
    // Takes a value of Size bytes in the engine layout of DataType.
    void SetData(const uint8_t* Buffer, int32_t Size);

private:
    friend class TVORKELParams;
    TVORKELParam* ParamRef() const;

    mutable TVORKELParam* FParamRef = nullptr;
    platform::Variant FData;
    bool FNull = true;
    platform::UnicodeString FName;
    platform::TFieldType FDataType = platform::ftUnknown;
    bool FBound = false;
};

class TVORKELParams : public platform::TCollection {
public:
    // Owner: the component named in errors and asked for design mode.
    explicit TVORKELParams(platform::TComponent* Owner = nullptr);

    platform::UnicodeString ClassName() const override { return u"TVORKELParams"; }
    platform::TPersistent* GetOwner() const override;
    platform::TComponent* OwnerComponent() const { return FOwner; }

    // The referenced parameter (the first of that name).
    TVORKELParam* Items(int Index) const;
    // The parameter itself, not its reference.
    TVORKELParam* Item(int Index) const { return static_cast<TVORKELParam*>(GetItem(Index)); }
    TVORKELParam* AddParam() { return static_cast<TVORKELParam*>(Add()); }

    // To another TVORKELParams or a platform parameter list.
    void Assign(const platform::TPersistent* Source) override;
    void AssignTo(platform::TPersistent* Dest) const override;
    // Copies each parameter of Source into the one of the same name here.
    void AssignValues(const TVORKELParams& Source);
    void AssignValues(const platform::TParams& Source);
    TVORKELParam* CreateParam(platform::TFieldType FldType, const platform::UnicodeString& ParamName);
    bool IsEqual(const TVORKELParams& Value) const;
    // First by name without regard to case; null when none.
    TVORKELParam* FindParam(const platform::UnicodeString& Value) const;
    // FindParam, else "パラメータ '%s' が見つかりません".
    TVORKELParam* ParamByName(const platform::UnicodeString& Value) const;

    // Reads the older binary form ("Data"): count, then per parameter the
    // name, type, value (engine layout), null and bound flags.
    void ReadBinaryData(platform::TStream& Stream);

    // ---- Script scanner (param_scanner.cpp) ------------------------------------------
    // Cuts the statement that starts at Position (1-based, in/out) out of
    // SQL: Statement receives its text with every parameter replaced by "?"
    // (blanks and comments after its ";" included). Line and Column (in/out)
    // are where Position lies; StartLine and StartColumn receive where the
    // statement began. With CollectParams the collection is cleared and
    // receives the named parameters with their "::" types.
    void ScanStatement(const platform::UnicodeString& SQL, int32_t& Position, platform::UnicodeString& Statement,
                       bool CollectParams, int32_t& StartLine, int32_t& StartColumn, int32_t& Line,
                       int32_t& Column);

protected:
    void Update(platform::TCollectionItem* Item) override;

private:
    platform::TComponent* FOwner;
};

// The field type of a "::" type name; ftUnknown for any other name.
platform::TFieldType ParamTypeFromName(const platform::UnicodeString& TypeName);
// True for text holding only blanks and comments.
bool IsBlankStatement(const platform::UnicodeString& Statement);

}  // namespace vorkeltb
