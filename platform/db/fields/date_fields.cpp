/*
 * Implements the date, time and date-time fields, which share their reading and writing and differ
 * in native form. TDateTimeField does the common work and calls the virtual FromNative and
 * ToNative to cross between TDateTime and the record's bytes; TDateField and TTimeField override
 * that pair. Text and other variants become a TDateTime first and are stored by
 * SetAsDateTimeValue, while empty text and null go to Clear.
 */
#include "platform/core/byte_image.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/fields/native_read.h"

namespace platform {

TDateTimeField::TDateTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftDateTime) {}

TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType Type) : TField(AOwner) { SetDataType(Type); }

// A date-time is stored as a little-endian double, whereas dates and times use a little-endian
// int32_t. FromNative and ToNative of a class must agree on the form, so change them together.
TDateTime TDateTimeField::FromNative(const uint8_t* Buffer) const {
    return TimeStampMsToDateTime(ReadLE<double>(Buffer));
}

void TDateTimeField::ToNative(TDateTime Value, uint8_t* Buffer) const {
    WriteLE<double>(Buffer, 0, DateTimeToTimeStampMs(Value));
}

TDateTime TDateTimeField::GetAsDateTime() const {
    const TNativeRead buffer(*this);
    // Null reads as 0, just like a stored value of 0; IsNull or GetAsVariant tells them apart.
    if (!buffer.Present()) return 0;
    return FromNative(buffer.Data());
}

void TDateTimeField::SetAsDateTimeValue(TDateTime Value) {
    std::vector<uint8_t> buffer = NativeBuffer();
    ToNative(Value, buffer.data());
    SetData(buffer.data());
}

Variant TDateTimeField::GetAsVariant() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return Variant::Null();
    return Variant::FromDate(FromNative(buffer.Data()));
}

void TDateTimeField::SetVarValue(const Variant& Value) {
    if (Value.IsNull() || Value.IsEmpty()) {
        Clear();
    } else if (Value.IsText()) {
        // Text takes the same path as SetAsString, so an empty string clears the field and
        // unreadable text raises the error for the field's type.
        SetAsStringValue(Value.AsString());
    } else {
        SetAsDateTimeValue(Value.AsDateTime());
    }
}

UnicodeString TDateTimeField::GetAsString() const {
    const TNativeRead buffer(*this);
    if (!buffer.Present()) return UnicodeString();
    return FormatValue(FromNative(buffer.Data()));
}

void TDateTimeField::SetAsStringValue(const UnicodeString& Value) {
    if (Value.empty()) {
        Clear();
        return;
    }
    TDateTime value = 0;
    if (!ParseValue(Value, value)) {
        // ftDate and ftTime have their own messages, and any other type reports an invalid
        // date-time. Raising before the store leaves the field's value as it was.
        const TDbMessage message = DataType() == ftDate   ? TDbMessage::InvalidDate
                                   : DataType() == ftTime ? TDbMessage::InvalidTime
                                                          : TDbMessage::InvalidDateTime;
        throw EConvertError(Utf16ToUtf8(FormatDbMessage(message, {Value})));
    }
    SetAsDateTimeValue(value);
}

TDateTime TDateField::FromNative(const uint8_t* Buffer) const { return DayNumberToDateTime(ReadLE<int32_t>(Buffer)); }

void TDateField::ToNative(TDateTime Value, uint8_t* Buffer) const {
    WriteLE<int32_t>(Buffer, 0, DateTimeToDayNumber(Value));
}

TDateTime TTimeField::FromNative(const uint8_t* Buffer) const { return TimeMsToDateTime(ReadLE<int32_t>(Buffer)); }

void TTimeField::ToNative(TDateTime Value, uint8_t* Buffer) const {
    WriteLE<int32_t>(Buffer, 0, DateTimeToTimeMs(Value));
}

UnicodeString TTimeField::FormatValue(TDateTime Value) const {
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(Value, h, m, s, ms);
    UnicodeString text = TimeToStr(Value);
    // Milliseconds appear only when they are not zero: 250 ms adds ".250", and a whole second adds
    // nothing.
    if (ms != 0) {
        text += u'.';
        text += FormatDateTimeText(u"zzz", Value);
    }
    return text;
}

}  // namespace platform
