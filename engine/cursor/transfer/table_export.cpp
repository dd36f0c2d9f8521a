// Export of the cursor's records to a new delimited text file: an optional
// header line of field names, then one line per record in the cursor's order
// within its range and filters. Strings go in double quotes with inner double
// quotes doubled, other values bare, NULL and BLOB values as nothing; each
// column but the last is followed by the delimiter, the last by CR LF. The
// text is collected in 64 KB blocks before it is written.
#include <array>
#include <cstring>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/cursor/transfer/transfer_progress.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/text/user_format_text.h"

namespace vorkelen {
namespace {

using vorkelcn::pVORKELFieldDefinition;
using vorkelcn::TVORKELFieldDefinition;

constexpr std::size_t ExportBlockSize = 65536;

// Carries out one export: Run pulls records from the cursor into FRecord, AddValue turns each
// field into text in FValue, and Add gathers the text in FBlock until FlushBlock writes it to
// FFile.
class TDelimitedExport {
public:
    TDelimitedExport(TVORKELCursor& Cursor, char Delimiter, const std::string& DateFormat,
                     const std::string& TimeFormat, char DecSeparator)
        : FCursor(Cursor),
          FDelimiter(Delimiter),
          FDateFormat(DateFormat),
          FTimeFormat(TimeFormat),
          FDecSeparator(DecSeparator),
          FRecord(Cursor.GetRecordSize()) {
        FBlock.reserve(ExportBlockSize);
    }

    // Returns the number of records written, without the header line. FieldDefinitions must hold
    // FieldCount non-null pointers, as each is dereferenced unchecked.
    int32_t Run(const std::string& FileName, uint16_t FieldCount, const pVORKELFieldDefinition* FieldDefinitions,
                bool WriteHeaders) {
        FFile.SetFileName(FileName);
        FFile.SetExclusive(true);
        FFile.CreateFile();

        TTransferProgress progress(FCursor);
        const int32_t total = FCursor.GetRecordCount();
        int32_t written = 0;
        // The block gathered so far reaches the file also when a value fails.
        struct TFlushOnExit {
            TDelimitedExport& Export;
            // An exception leaving a destructor would end the program, above all while another one
            // is unwinding, so a failed write is swallowed here. After a normal run the block is
            // already empty and this does nothing.
            ~TFlushOnExit() {
                try {
                    Export.FlushBlock();
                } catch (...) {
                }
            }
        } flushOnExit{*this};

        // Puts the cursor before its first record, so the first GetNextRecord call delivers that
        // record wherever the cursor stood earlier.
        FCursor.SetToBegin();
        if (WriteHeaders) {
            for (uint16_t column = 0; column < FieldCount; ++column) {
                Add(FieldDefinitions[column]->FieldName);
                // With three fields, columns 0 and 1 are followed by the delimiter and column 2,
                // where column + 1 equals 3, by the line end.
                EndColumn(column + 1 == FieldCount);
            }
        }
        while (FCursor.GetNextRecord(FRecord.data()) == 0) {
            // Free slots are never records of the table.
            const uint8_t status = TVORKELCursor::GetRecordStatus(FRecord.data());
            if (status == vorkelcn::rsFree || status == 2) continue;
            for (uint16_t column = 0; column < FieldCount; ++column) {
                AddValue(*FieldDefinitions[column]);
                EndColumn(column + 1 == FieldCount);
            }
            // Skipped slots never get here, so written counts real lines and may stay below total.
            ++written;
            progress.Report(written, total);
        }
        // The last block must be flushed here and not left to the guard, because only here does a
        // write error reach the caller.
        FlushBlock();
        progress.Finish();
        return written;
    }

    void FlushBlock() {
        if (FBlock.empty()) return;
        FFile.Write(FBlock.data(), static_cast<int32_t>(FBlock.size()));
        FBlock.clear();
    }

private:
    void Add(std::string_view Text) {
        // The block is flushed before it would overflow: with 65,530 bytes gathered, a 10-byte
        // text would make 65,540, so the 65,530 go out first and the text starts a new block. A
        // text is never split between two blocks.
        if (FBlock.size() + Text.size() > ExportBlockSize) FlushBlock();
        FBlock.append(Text);
    }
    // The view points at the FDelimiter member with a length of 1, as a single char has no
    // terminating zero; Add copies it at once.
    void EndColumn(bool Last) { Add(Last ? std::string_view("\r\n") : std::string_view(&FDelimiter, 1)); }

    void AddValue(const TVORKELFieldDefinition& Definition) {
        using namespace vorkelcn;
        // Leaving without adding anything is enough for BLOB and NULL values. Run still calls
        // EndColumn, so the later columns keep their places, as in 5,,7 for a NULL in the middle.
        if (Definition.DataType == dtBlob) return;
        bool blank = false;
        // The buffer is shared by all columns, so bytes of the previous value must not remain
        // behind a shorter one.
        FValue.fill(0);
        FCursor.GetField(Definition.FieldNum, FRecord.data(), FValue.data(), blank);
        if (blank) return;
        bool converted = true;
        switch (Definition.DataType) {
            case dtString: {
                std::string quoted = "\"";
                // A text of a"b comes out as "a""b". The copy stops at the first zero byte.
                for (const char* p = FValue.data(); *p != '\0'; ++p) {
                    quoted += *p;
                    if (*p == '"') quoted += '"';
                }
                quoted += '"';
                Add(quoted);
                return;
            }
            case dtDate:
            case dtTime:
            case dtTimestamp:
                // The conversions work in place: FValue holds the native value before the call and
                // its text afterwards.
                converted = vorkellb::FormatExportDateTime(FValue.data(), Definition.DataType, FDateFormat, FTimeFormat);
                break;
            case dtFloat:
            case dtBcd:
                converted = vorkellb::FormatExportNumber(FValue.data(), Definition.DataType, FDecSeparator);
                break;
            default:
                converted = vorkellb::CastNativeValue(Definition.DataType, Definition.DataSize, Definition.Decimals,
                                                      FValue.data(), 0, 513, dtString);
                break;
        }
        if (!converted) {
            GetEngineManager().RaiseError(vorkelcn::VORKEL_EXPORTERROR,
                                          {.DatabaseName = FCursor.GetProperDatabaseName(),
                                           .TableName = FCursor.GetProperTableName(),
                                           .FieldName = Definition.FieldName,
                                           .Message = "Error exporting data value"});
        }
        // Guarantees a zero inside the array, so measuring the text cannot run past its end; the
        // text is then cut to 512 bytes. Strings have returned earlier and are not cut here.
        FValue.back() = '\0';
        Add(std::string_view(FValue.data()).substr(0, 512));
    }

    TVORKELCursor& FCursor;
    TVORKELEngineFile FFile;
    char FDelimiter;
    std::string FDateFormat;
    std::string FTimeFormat;
    char FDecSeparator;
    std::vector<uint8_t> FRecord;
    // Holds one field at a time, first its native bytes and then its text.
    std::array<char, 1024> FValue{};
    std::string FBlock;
};

}  // namespace

int32_t TVORKELCursor::ExportTable(const std::string& ExportToFile, char Delimiter, uint16_t FieldCount,
                                   const vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                                   const std::string& DateFormat, const std::string& TimeFormat, char DecSeparator,
                                   bool WriteHeaders, bool SendProgress) {
    if (GetIsRemote()) {
        return RemoteTransferTable(*this, vorkelcn::REQUEST_EXPORTTABLE, ExportToFile, Delimiter, FieldCount,
                                   FieldDefinitions, DateFormat, TimeFormat, DecSeparator, WriteHeaders, SendProgress);
    }
    // Progress goes to OnProgress whenever it is assigned; SendProgress
    // matters only to a database server.
    (void)SendProgress;
    CheckNotReset();
    Table();
    // Refused before the exporter exists, so a call without fields neither creates nor touches the
    // target file.
    if (FieldCount == 0 || FieldDefinitions == nullptr) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_EXPORTERROR,
                                      {.DatabaseName = GetProperDatabaseName(),
                                       .TableName = GetProperTableName(),
                                       .Message = "No fields specified for export data"});
    }
    TDelimitedExport exporter(*this, Delimiter, DateFormat, TimeFormat, DecSeparator);
    return exporter.Run(ExportToFile, FieldCount, FieldDefinitions, WriteHeaders);
}

}  // namespace vorkelen
