// TField: one column of a dataset as its users see it, and TFields, the
// dataset's ordered list of them.
//
// A field reads and writes its value through its dataset's GetFieldData and
// SetFieldData in the field's native form, which is the engine's record
// layout for its type (see the field classes). The read buffer is sized from
// the larger of the field's DataSize and what the dataset says the column
// holds (TDataSet::GetFieldBufferSize), never from Size alone, so a field
// narrower than its column cannot overrun.
//
// Data fields have the positive FieldNo of their definition; calculated and
// lookup fields have a negative FieldNo and live in the calculated region of
// the record buffer at their Offset (one value-present byte, then the value).
//
// A field belongs to its owner component (usually the dataset for default
// fields); its dataset only lists it.
#pragma once

#include <functional>
#include <vector>

#include "platform/db/component/component.h"
#include "platform/db/fields/field_types.h"
#include "platform/db/values/variant.h"

namespace platform {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

class TField : public TComponent {
public:
    explicit TField(TComponent* AOwner);
    ~TField() override;

    UnicodeString ClassName() const override { return u"TField"; }

    TDataSet* DataSet() const { return FDataSet; }
    // Lists the field with a closed dataset (and unlists it from the old one).
    void SetDataSet(TDataSet* Value);

    const UnicodeString& FieldName() const { return FFieldName; }
    void SetFieldName(const UnicodeString& Value);
    int FieldNo() const { return FFieldNo; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind Value);
    bool Calculated() const { return FFieldKind == fkCalculated; }
    bool Lookup() const { return FFieldKind == fkLookup; }
    TFieldType DataType() const { return FDataType; }
    int Size() const { return FSize; }
    void SetSize(int Value);
    // Bytes of the native form.
    virtual int DataSize() const { return 0; }
    int Offset() const { return FOffset; }
    int Index() const;
    virtual bool IsBlob() const { return false; }

    bool Required() const { return FRequired; }
    void SetRequired(bool Value) { FRequired = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value) { FVisible = Value; }
    UnicodeString DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const UnicodeString& Value) { FDisplayLabel = Value; }
    UnicodeString DisplayName() const { return DisplayLabel(); }
    const UnicodeString& Origin() const { return FOrigin; }
    void SetOrigin(const UnicodeString& Value) { FOrigin = Value; }
    // Marks a field whose value a stream or editor has changed.
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }
    bool IsIndexField() const;
    bool CanModify() const;

    // Lookup fields: the value of LookupResultField in LookupDataSet's record
    // whose LookupKeyFields equal this dataset's KeyFields.
    TDataSet* LookupDataSet() const { return FLookupDataSet; }
    void SetLookupDataSet(TDataSet* Value) { FLookupDataSet = Value; }
    const UnicodeString& KeyFields() const { return FKeyFields; }
    void SetKeyFields(const UnicodeString& Value) { FKeyFields = Value; }
    const UnicodeString& LookupKeyFields() const { return FLookupKeyFields; }
    void SetLookupKeyFields(const UnicodeString& Value) { FLookupKeyFields = Value; }
    const UnicodeString& LookupResultField() const { return FLookupResultField; }
    void SetLookupResultField(const UnicodeString& Value) { FLookupResultField = Value; }

    // Values.
    bool IsNull() const;
    virtual void Clear();
    Variant Value() const { return GetAsVariant(); }
    void SetValue(const Variant& Value) { SetVarValue(Value); }
    Variant AsVariant() const { return GetAsVariant(); }
    void SetAsVariant(const Variant& Value) { SetVarValue(Value); }
    UnicodeString AsString() const { return GetAsString(); }
    void SetAsString(const UnicodeString& Value) { SetAsStringValue(Value); }
    AnsiString AsAnsiString() const { return GetAsAnsiString(); }
    void SetAsAnsiString(const AnsiString& Value) { SetAsAnsiStringValue(Value); }
    int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(int32_t Value) { SetAsIntegerValue(Value); }
    int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(int64_t Value) { SetAsLargeIntValue(Value); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double Value) { SetAsFloatValue(Value); }
    Currency AsCurrency() const { return GetAsCurrency(); }
    void SetAsCurrency(Currency Value) { SetAsCurrencyValue(Value); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool Value) { SetAsBooleanValue(Value); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(TDateTime Value) { SetAsDateTimeValue(Value); }

    // The value as it was before the edit, and the value being posted.
    Variant OldValue() const;
    Variant NewValue() const;
    void SetNewValue(const Variant& Value);

    // The native (or, with NativeFormat false, the dataset's converted) form.
    // GetData returns false for a null value.
    bool GetData(void* Buffer, bool NativeFormat = true) const;
    void SetData(const void* Buffer, bool NativeFormat = true);
    // Runs OnValidate with the value about to be written readable through the field.
    void Validate(const void* Buffer);
    // Runs OnChange.
    void Change();

    // Copies another field's value.
    void Assign(const TPersistent* Source) override;

    TFieldNotifyEvent OnValidate;
    TFieldNotifyEvent OnChange;

protected:
    void SetDataType(TFieldType Value) { FDataType = Value; }
    // Refuses a Size the field's type cannot have; the base allows only 0.
    virtual void CheckTypeSize(int Value) const;
    [[noreturn]] void AccessError(const char16_t* TypeName) const;
    // The native bytes (zero-padded, sized for the column); false for null.
    bool ReadNative(std::vector<uint8_t>& Buffer) const;
    // A zeroed buffer sized for the column, to fill with a native value.
    std::vector<uint8_t> NativeBuffer() const;

    virtual Variant GetAsVariant() const;
    virtual void SetVarValue(const Variant& Value);
    virtual UnicodeString GetAsString() const;
    virtual void SetAsStringValue(const UnicodeString& Value);
    virtual AnsiString GetAsAnsiString() const { return UnicodeToAnsi(GetAsString()); }
    virtual void SetAsAnsiStringValue(const AnsiString& Value) { SetAsStringValue(AnsiToUnicode(Value)); }
    virtual int32_t GetAsInteger() const { AccessError(u"Integer"); }
    virtual void SetAsIntegerValue(int32_t) { AccessError(u"Integer"); }
    virtual int64_t GetAsLargeInt() const { return GetAsInteger(); }
    virtual void SetAsLargeIntValue(int64_t) { AccessError(u"LargeInt"); }
    virtual double GetAsFloat() const { AccessError(u"Float"); }
    virtual void SetAsFloatValue(double) { AccessError(u"Float"); }
    virtual Currency GetAsCurrency() const;
    virtual void SetAsCurrencyValue(Currency Value);
    virtual bool GetAsBoolean() const { AccessError(u"Boolean"); }
    virtual void SetAsBooleanValue(bool) { AccessError(u"Boolean"); }
    virtual TDateTime GetAsDateTime() const { AccessError(u"DateTime"); }
    virtual void SetAsDateTimeValue(TDateTime) { AccessError(u"DateTime"); }

    int FSize = 0;

private:
    friend class TDataSet;

    TDataSet* FDataSet = nullptr;
    UnicodeString FFieldName;
    int FFieldNo = 0;
    TFieldKind FFieldKind = fkData;
    TFieldType FDataType = ftUnknown;
    int FOffset = 0;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FVisible = true;
    bool FModified = false;
    UnicodeString FDisplayLabel;
    UnicodeString FOrigin;
    TDataSet* FLookupDataSet = nullptr;
    UnicodeString FKeyFields;
    UnicodeString FLookupKeyFields;
    UnicodeString FLookupResultField;
    // The value being validated: GetData reads it while OnValidate runs.
    const void* FValidating = nullptr;
    bool FValidatingNull = false;
};

// Makes a field of one class, owned by Owner.
using TFieldClass = TField* (*)(TComponent* Owner);

// The dataset's fields in order. Lists, never owns.
class TFields {
public:
    explicit TFields(TDataSet* DataSet) : FDataSet(DataSet) {}

    int Count() const { return static_cast<int>(FList.size()); }
    TField* operator[](int Index) const { return Fields(Index); }
    TField* Fields(int Index) const;
    int IndexOf(const TField* Field) const;
    TField* FindField(const UnicodeString& FieldName) const;
    // FindField, raising the field-not-found error.
    TField* FieldByName(const UnicodeString& FieldName) const;
    TField* FieldByNumber(int FieldNo) const;
    TDataSet* DataSet() const { return FDataSet; }

    void Add(TField* Field) { FList.push_back(Field); }
    void Remove(TField* Field);
    void Clear() { FList.clear(); }

private:
    TDataSet* FDataSet;
    std::vector<TField*> FList;
};

}  // namespace platform
