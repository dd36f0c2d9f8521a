// Every message of the dataset layer in one table. Texts that the engine's
// components quote stand here verbatim; the others are this layer's own, in
// Japanese. Messages are UTF-16; "%s" and "%d" are filled in order from the
// arguments by FormatDbMessage.
#pragma once

#include <initializer_list>

#include "platform/core/text.h"

namespace platform {

enum class TDbMessage {
    CircularDataLink,        // "Circular data links are not allowed"
    FieldNotFound,           // "項目 '%s' が見つかりません"
    UnknownFieldType,        // "項目 '%s' の型がわかりません"
    UnsupportedFieldType,    // "項目 '%s' はサポートされていない種類です。"
    InvalidFieldSize,        // "項目の大きさが不正です"
    FieldNameMissing,        // "項目名がありません"
    DuplicateIndexName,      // "インデックス名 '%s' が重複しています"
    IndexNotFound,           // "インデックス '%s' が見つかりません"
    NoIndexForFields,        // "項目 '%s' のインデックスを持っていません"
    ParameterNotFound,       // "パラメータ '%s' が見つかりません"
    DataSetClosed,
    DataSetOpen,
    NotEditing,
    DataSetEmpty,
    DataSetReadOnly,
    FieldRequired,
    FieldReadOnly,
    FieldTypeMismatch,
    FieldAccessError,
    FieldValueError,
    RecordNotFound,
    BookmarkNotFound,
    DuplicateFieldName,
    FieldIndexError,
    LookupInfoError,
    DataSourceFixed,
    NotConnected,
    OperationAborted,
    AbstractError,
    CannotAssign,
    DuplicateName,
    ListIndexError,
    InvalidVariantConversion,
    InvalidBoolean,
    InvalidInteger,
    InvalidFloat,
    InvalidDate,
    InvalidTime,
    InvalidDateTime,
    BcdOverflow,
    StreamReadError,
    StreamWriteError,
    FileOpenError,
    NotBlobField,
};

UnicodeString DbMessage(TDbMessage Id);
// The message with each "%s" or "%d" replaced by the next argument.
UnicodeString FormatDbMessage(TDbMessage Id, std::initializer_list<UnicodeString> Args);
// The same filling for any template text.
UnicodeString FormatText(const UnicodeString& Template, std::initializer_list<UnicodeString> Args);

// Case-insensitive comparison of platform text (ASCII letters and the
// full-width Latin letters folded); the names of fields, components, indexes
// and parameters are compared this way.
bool SameTextU(const UnicodeString& A, const UnicodeString& B);
UnicodeString UpperCaseU(const UnicodeString& S);
UnicodeString IntToStrU(long long Value);

}  // namespace platform
