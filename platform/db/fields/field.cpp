/*
 * Carries a field's value between its users and the dataset, and implements the list in which a
 * dataset finds its fields. Native values are read through TNativeRead or ReadNative, which both
 * call GetData, and written through SetData; the dataset does the actual storage. While OnValidate
 * runs, GetData answers from the pending value instead. Changes of dataset, name, kind or size
 * first check that the dataset is inactive. Most base accessors raise an access error, so a field
 * class overrides those its type supports.
 */
#include "platform/db/fields/field.h"

#include <algorithm>
#include <cstring>

#include "platform/db/dataset/dataset.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/native_read.h"

namespace platform {

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// The dataset holds a plain pointer to the field, so a dying field must take itself off the list.
TField::~TField() {
    if (FDataSet != nullptr) {
        FDataSet->RemoveField(this);
        FDataSet = nullptr;
    }
}

// The checks come before the first change, so an active dataset or a duplicate name raises while
// the field is still listed where it was. A field without a name skips the duplicate check, which
// lets it join first and be named later.
void TField::SetDataSet(TDataSet* Value) {
    if (FDataSet == Value) return;
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    if (Value != nullptr) {
        Value->CheckInactive();
        if (!FFieldName.empty() && Value->FindField(FFieldName) != nullptr) {
            DatabaseError(FormatDbMessage(TDbMessage::DuplicateFieldName, {FFieldName}), Value);
        }
    }
    if (FDataSet != nullptr) FDataSet->RemoveField(this);
    FDataSet = Value;
    if (Value != nullptr) Value->AddField(this);
}

void TField::SetFieldName(const UnicodeString& Value) {
    if (FDataSet != nullptr) {
        FDataSet->CheckInactive();
        TField* other = FDataSet->FindField(Value);
        // Names are compared without regard to case, so the search may find this very field;
        // allowing that lets "id" be renamed to "ID".
        if (other != nullptr && other != this) {
            DatabaseError(FormatDbMessage(TDbMessage::DuplicateFieldName, {Value}), FDataSet);
        }
    }
    FFieldName = Value;
}

void TField::SetFieldKind(TFieldKind Value) {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    FFieldKind = Value;
}

void TField::SetSize(int Value) {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    // Virtual, and raises before FSize is touched, so a refused size leaves the old one in place.
    CheckTypeSize(Value);
    FSize = Value;
}

void TField::CheckTypeSize(int Value) const {
    if (Value != 0) DatabaseError(DbMessage(TDbMessage::InvalidFieldSize), this);
}

int TField::Index() const { return FDataSet != nullptr ? FDataSet->Fields().IndexOf(this) : -1; }

bool TField::IsIndexField() const { return FDataSet != nullptr && FDataSet->GetIsIndexField(this); }

// A field without a dataset cannot be modified. A lookup field is refused even in a modifiable
// dataset, because its value comes from another one; a calculated field is not refused here.
bool TField::CanModify() const {
    if (FReadOnly || FDataSet == nullptr || !FDataSet->CanModify()) return false;
    return FFieldKind != fkLookup;
}

void TField::AccessError(const char16_t* TypeName) const {
    DatabaseError(FormatDbMessage(TDbMessage::FieldAccessError, {DisplayName(), TypeName}));
}

bool TField::GetData(void* Buffer, bool NativeFormat) const {
    // Serves the value under validation, so a handler sees what is about to be written and not
    // what is stored. The separate null flag is needed because a null FValidating alone means that
    // no validation is running.
    if (FValidating != nullptr || FValidatingNull) {
        if (FValidatingNull) return false;
        // Without a buffer the caller learns only whether a value is present.
        if (Buffer != nullptr) {
            if (NativeFormat) {
                // Copies DataSize bytes, so the buffer given to Validate must hold at least that
                // many.
                std::memcpy(Buffer, FValidating, static_cast<std::size_t>(DataSize()));
            } else {
                FDataSet->DataConvert(const_cast<TField*>(this), FValidating, Buffer, false);
            }
        }
        return true;
    }
    if (FDataSet == nullptr) DatabaseError(FormatDbMessage(TDbMessage::DataSetClosed, {}), this);
    return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
}

void TField::SetData(const void* Buffer, bool NativeFormat) {
    if (FDataSet == nullptr) DatabaseError(DbMessage(TDbMessage::DataSetClosed), this);
    FDataSet->SetFieldData(this, Buffer, NativeFormat);
}

// Buffer is borrowed for the length of the call, and null stands for a null value. Both members
// are reset on the normal and the exception path; otherwise later reads would go on using the
// pointer after the caller has released it.
void TField::Validate(const void* Buffer) {
    if (!OnValidate) return;
    FValidating = Buffer;
    FValidatingNull = Buffer == nullptr;
    try {
        OnValidate(this);
    } catch (...) {
        FValidating = nullptr;
        FValidatingNull = false;
        throw;
    }
    FValidating = nullptr;
    FValidatingNull = false;
}

void TField::Change() {
    if (OnChange) OnChange(this);
}

namespace {

// Reaches the column size a dataset reports to its fields' reads.
struct TBufferSizeAccess : TDataSet {
    using TDataSet::GetFieldBufferSize;
};

// The larger of the field's DataSize and what its dataset says the column
// holds. Every native read sizes its buffer from it, with one zeroed byte
// more.
int FieldBufferSize(const TField& Field) {
    // A field with DataSize 11 over a column of 21 bytes gives 21 here, and so a buffer of 22
    // bytes.
    int size = Field.DataSize();
    if (const TDataSet* dataset = Field.DataSet()) {
        // Named through the derived struct, the member pointer still has the type of TDataSet's
        // own member, so it applies to any dataset without a cast.
        size = std::max(size, (dataset->*(&TBufferSizeAccess::GetFieldBufferSize))(&Field));
    }
    // Keeps a negative size from turning into a huge std::size_t in the callers; 0 still gives
    // them a buffer of one byte.
    return std::max(size, 0);
}

}  // namespace

std::vector<uint8_t> TField::NativeBuffer() const {
    return std::vector<uint8_t>(static_cast<std::size_t>(FieldBufferSize(*this)) + 1, 0);
}

// Buffer is replaced even when the value is null, so its contents count only if the result is
// true.
bool TField::ReadNative(std::vector<uint8_t>& Buffer) const {
    Buffer = NativeBuffer();
    return GetData(Buffer.data());
}

std::size_t TNativeRead::BufferSize(const TField& Field) {
    return static_cast<std::size_t>(FieldBufferSize(Field)) + 1;
}

// Reads the same bytes as ReadNative but allocates only when they exceed InlineSize; otherwise
// FData keeps pointing at the object's inline storage. The memory is zeroed before the read, so
// bytes that GetData does not fill are 0.
TNativeRead::TNativeRead(const TField& Field) {
    const std::size_t size = BufferSize(Field);
    if (size > InlineSize) {
        FHeap = std::make_unique<uint8_t[]>(size);
        FData = FHeap.get();
    }
    std::memset(FData, 0, size);
    FSize = size;
    FPresent = Field.GetData(FData);
}

// Goes through GetData, so inside an OnValidate handler it tells whether the pending value is
// null.
bool TField::IsNull() const { return !TNativeRead(*this).Present(); }

void TField::Clear() { SetData(nullptr); }

Variant TField::GetAsVariant() const { AccessError(u"Variant"); }

void TField::SetVarValue(const Variant& Value) {
    (void)Value;
    AccessError(u"Variant");
}

// Reading a field as text does not raise here: a class without its own text form gives its class
// name minus the first letter, "Field" for "TField".
UnicodeString TField::GetAsString() const { return ClassName().substr(1); }

void TField::SetAsStringValue(const UnicodeString& Value) {
    (void)Value;
    AccessError(u"String");
}

Currency TField::GetAsCurrency() const { return Variant(GetAsFloat()).AsCurrency(); }

// A Currency is the amount multiplied by CurrencyScale, so the division gives the plain number.
// Passing through double keeps 53 significant bits; a class that needs more must override both
// currency accessors.
void TField::SetAsCurrencyValue(Currency Value) { SetAsFloatValue(static_cast<double>(Value) / CurrencyScale); }

// OldValue, NewValue and SetNewValue use FDataSet directly, so the field must be attached to a
// dataset.
Variant TField::OldValue() const { return FDataSet->GetStateFieldValue(dsOldValue, const_cast<TField*>(this)); }

Variant TField::NewValue() const { return FDataSet->GetStateFieldValue(dsNewValue, const_cast<TField*>(this)); }

void TField::SetNewValue(const Variant& Value) { FDataSet->SetStateFieldValue(dsNewValue, this, Value); }

void TField::Assign(const TPersistent* Source) {
    if (Source == nullptr) {
        Clear();
        return;
    }
    const auto* field = dynamic_cast<const TField*>(Source);
    if (field == nullptr) {
        TComponent::Assign(Source);
        return;
    }
    // The value travels as a Variant, so the fields may differ in type as long as this one's
    // SetVarValue accepts it. Name, size and the other properties are not copied.
    SetValue(field->Value());
}

TField* TFields::Fields(int Index) const {
    if (Index < 0 || Index >= Count()) {
        DatabaseError(DbMessage(TDbMessage::FieldIndexError), FDataSet);
    }
    return FList[static_cast<std::size_t>(Index)];
}

int TFields::IndexOf(const TField* Field) const {
    const auto it = std::find(FList.begin(), FList.end(), Field);
    return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

// The first match in list order wins. An empty FieldName matches a field that has no name yet.
TField* TFields::FindField(const UnicodeString& FieldName) const {
    for (TField* field : FList) {
        if (SameTextU(field->FieldName(), FieldName)) return field;
    }
    return nullptr;
}

TField* TFields::FieldByName(const UnicodeString& FieldName) const {
    TField* field = FindField(FieldName);
    if (field == nullptr) DatabaseError(FormatDbMessage(TDbMessage::FieldNotFound, {FieldName}), FDataSet);
    return field;
}

TField* TFields::FieldByNumber(int FieldNo) const {
    for (TField* field : FList) {
        if (field->FieldNo() == FieldNo) return field;
    }
    return nullptr;
}

// A field that is not listed is ignored. Erasing moves the later fields down by one, so their
// Index changes.
void TFields::Remove(TField* Field) {
    const auto it = std::find(FList.begin(), FList.end(), Field);
    if (it != FList.end()) FList.erase(it);
}

}  // namespace platform
