// The dataset layer's enumerations: field types and kinds, field and index
// attributes, dataset states and data events, record-reading modes and
// results, bookmark flags, error actions, search and filter options.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/text.h"

namespace platform {

enum TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
    ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
    ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
    ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
    ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection, ftParams,
    ftStream, ftTimeStampOffset, ftObject, ftSingle
};

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// Field definition attributes (bits).
enum TFieldAttribute : uint8_t {
    faHiddenCol = 1 << 0,
    faReadonly = 1 << 1,
    faRequired = 1 << 2,
    faLink = 1 << 3,
    faUnNamed = 1 << 4,
    faFixed = 1 << 5,
};
using TFieldAttributes = uint8_t;

// Index options (bits).
enum TIndexOption : uint8_t {
    ixPrimary = 1 << 0,
    ixUnique = 1 << 1,
    ixDescending = 1 << 2,
    ixCaseInsensitive = 1 << 3,
    ixExpression = 1 << 4,
    ixNonMaintained = 1 << 5,
};
using TIndexOptions = uint8_t;

enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
    dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
    deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl, deParentScroll,
    deConnectChange, deReconcileError, deDisabledStateChange
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };

// Bookmark flags kept in a record buffer.
enum TBookmarkFlag { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum TDataAction { daFail, daAbort, daRetry };
enum TUpdateKind { ukModify, ukInsert, ukDelete };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

enum TLocateOption : uint8_t { loCaseInsensitive = 1 << 0, loPartialKey = 1 << 1 };
using TLocateOptions = uint8_t;

enum TFilterOption : uint8_t { foCaseInsensitive = 1 << 0, foNoPartialCompare = 1 << 1 };
using TFilterOptions = uint8_t;

enum TResyncModeFlag : uint8_t { rmExact = 1 << 0, rmCenter = 1 << 1 };
using TResyncMode = uint8_t;

// A record buffer of the dataset's buffer window.
using TRecordBuffer = uint8_t*;
// A bookmark: the bytes the dataset copies out of a record buffer.
using TBookmark = std::vector<uint8_t>;

// "String", "Integer", ... for messages.
UnicodeString FieldTypeName(TFieldType Type);
// True when a field of type B may show a column of type A (the text types
// among themselves, integer and auto-increment, float and currency, the
// BLOB types among themselves).
bool SameFieldFamily(TFieldType A, TFieldType B);

}  // namespace platform
