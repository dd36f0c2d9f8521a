// Import of delimited text into the cursor's table: the file is read in
// chunks of at most 64 KB into a zero-terminated buffer, each chunk is cut
// into tokens by the import tokenizer, and every line that holds anything
// becomes one appended record. A line that does not end in the chunk is
// moved to the front of the buffer and completed by the next read, so a line
// (with its CR LF) must fit in 65,536 bytes. Lines are counted over the whole
// file, so an error names the line of the file.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/cursor/transfer/transfer_progress.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/text/import_parser.h"
#include "engine/storage/values/text/user_format_text.h"

namespace vorkelen {
namespace {

using vorkelcn::pVORKELFieldDefinition;
using vorkelcn::TVORKELFieldDefinition;

constexpr int32_t ImportChunkSize = 65536;
// A value keeps at most this many bytes (whole characters).
constexpr std::size_t MaxImportValueLength = 512;

// Text cut to at most MaxImportValueLength bytes without splitting a
// double-byte character.
std::string CutImportValue(std::string Text) {
    if (Text.size() <= MaxImportValueLength) return Text;
    std::size_t kept = 0;
    while (kept < Text.size()) {
        const std::size_t next = vorkellb::cp932::NextCharIndex(Text, kept);
        if (next > MaxImportValueLength) break;
        kept = next;
    }
    Text.resize(kept);
    return Text;
}

class TDelimitedImport {
public:
    TDelimitedImport(TVORKELCursor& Cursor, char Delimiter, uint16_t FieldCount,
                     const pVORKELFieldDefinition* FieldDefinitions, const std::string& DateFormat,
                     const std::string& TimeFormat, char DecSeparator, bool ReadHeaders)
        : FCursor(Cursor),
          FParser(&Cursor),
          FDateFormat(DateFormat),
          FTimeFormat(TimeFormat),
          FDecSeparator(DecSeparator),
          FReadHeaders(ReadHeaders),
          FBuffer(ImportChunkSize + 1, '\0'),
          FRecord(Cursor.GetRecordSize()),
          FProgress(Cursor) {
        FParser.SetFieldDelimiter(Delimiter);
        FParser.SetErrorCode(vorkelcn::VORKEL_IMPORTERROR);
        FParser.SetErrorTableName(Cursor.GetTableName());
        FParser.SetErrorDBName(Cursor.GetProperDatabaseName());
        FParser.SetErrorContext("import data");
        if (FieldDefinitions != nullptr) FColumns.assign(FieldDefinitions, FieldDefinitions + FieldCount);
    }

    int32_t Run(const std::string& FileName) {
        FFile.SetFileName(FileName);
        FFile.SetExclusive(true);
        FFile.SetReadOnly(true);
        FFile.OpenFile();
        FFileSize = FFile.GetSize();
        FFile.Seek(0, 0);
        FCursor.InitRecord(FRecord.data());

        FillBuffer();
        if (FColumns.empty() && !FReadHeaders) FParser.InvalidError("No fields specified");
        // With a header line the columns are the ones it names.
        if (FReadHeaders) FColumns.clear();
        char token = FParser.NextToken();
        for (;;) {
            if (token == '\r') {
                if (FParser.NextToken() != '\n') FParser.ExpectedTokenError('\n');
                EndLine();
                FParser.IncLine();
                ++FLinesDone;
                if (!CompleteLineAhead()) {
                    CarryRestForward();
                    FillBuffer();
                }
                token = FParser.NextToken();
            } else if (token == vorkellb::kImportTokenEnd) {
                // A zero byte inside the text, or a line longer than the
                // buffer, cannot be read on.
                if (FParser.TokenPtr() < FBuffer.data() + FDataLength || !FFileExhausted) {
                    FParser.InvalidExpressionError();
                }
                EndLine();
                break;
            } else if (token == '\n') {
                // Lines end with a carriage return before the line feed.
                FParser.ExpectedTokenError('\r');
            } else if (token == FParser.FieldDelimiter()) {
                FLineHasData = true;
                ++FColumn;
                token = FParser.NextToken();
            } else {
                FLineHasData = true;
                if (FFirstLine && FReadHeaders) {
                    TakeHeaderName();
                } else {
                    TakeValue();
                }
                token = FParser.NextToken();
            }
        }
        FProgress.Finish();
        return FRecordsAppended;
    }

private:
    // Reads the next piece of the file after the FRest bytes already at the
    // front of the buffer and sets the tokenizer on it, counting on from the
    // lines already done.
    void FillBuffer() {
        const int64_t wanted =
            std::min<int64_t>(ImportChunkSize - static_cast<int64_t>(FRest), FFileSize - FBytesRead);
        int32_t read = 0;
        if (wanted > 0) read = FFile.Read(FBuffer.data() + FRest, static_cast<int32_t>(wanted), true);
        FBytesRead += read;
        FDataLength = FRest + static_cast<std::size_t>(read);
        std::fill(FBuffer.begin() + static_cast<std::ptrdiff_t>(FDataLength), FBuffer.end(), '\0');
        FFileExhausted = read < wanted || FBytesRead >= FFileSize;
        FRest = 0;
        FParser.SetExpression(FBuffer.data());
        for (int32_t line = 0; line < FLinesDone; ++line) FParser.IncLine();
        FProgress.Report(FBytesRead, FFileSize);
    }

    // Whether the buffer after the scan position holds another whole line,
    // or the file has nothing more to give.
    bool CompleteLineAhead() const {
        if (FFileExhausted) return true;
        const char* from = FParser.TokenPtr() + 1;  // just after the line feed
        const char* end = FBuffer.data() + FDataLength;
        return from < end && std::memchr(from, '\n', static_cast<std::size_t>(end - from)) != nullptr;
    }

    void CarryRestForward() {
        const char* from = FParser.TokenPtr() + 1;
        const char* end = FBuffer.data() + FDataLength;
        FRest = static_cast<std::size_t>(end - from);
        std::memmove(FBuffer.data(), from, FRest);
    }

    // The end of a line: a header is taken, any other line that held
    // anything is appended.
    void EndLine() {
        if (FLineHasData) {
            if (FFirstLine && FReadHeaders) {
                if (FHeaderNames == 0) FParser.InvalidError("No fields specified");
            } else {
                FCursor.AppendRecord(FRecord.data(), false, true, false, false, false);
                ++FRecordsAppended;
            }
        }
        FFirstLine = false;
        FCursor.InitRecord(FRecord.data());
        FColumn = 0;
        FLineHasData = false;
    }

    // A field name of the header line names the current column; a table
    // has no more columns than fields.
    void TakeHeaderName() {
        if (FColumn >= FCursor.GetFieldCount()) FParser.InvalidError("Invalid number of fields");
        pVORKELFieldDefinition definition = FCursor.GetFieldDefinitionByName(FParser.TokenAsString());
        if (FColumns.size() <= FColumn) FColumns.resize(FColumn + 1, nullptr);
        FColumns[FColumn] = definition;
        ++FHeaderNames;
    }

    void TakeValue() {
        if (FColumn >= FColumns.size()) FParser.InvalidError("Invalid number of fields");
        const pVORKELFieldDefinition definition = FColumns[FColumn];
        if (definition == nullptr) return;
        const std::string text = CutImportValue(FParser.TokenAsString());
        if (definition->DataType == vorkelcn::dtBlob) {
            FCursor.PutField(definition->FieldNum, FRecord.data(), nullptr, false, false);
            return;
        }
        // The text, zero-padded over the field's native size.
        const std::size_t clear = std::min(FValue.size(), std::max<std::size_t>(text.size(), definition->DataSize) + 1);
        std::memset(FValue.data(), 0, clear);
        std::memcpy(FValue.data(), text.data(), text.size());
        if (!ConvertValue(*definition, text.size())) FParser.InvalidExpressionError();
        FCursor.PutField(definition->FieldNum, FRecord.data(), FValue.data(), false, false);
    }

    // The text in FValue becomes the field's native value.
    bool ConvertValue(const TVORKELFieldDefinition& Definition, std::size_t Length) {
        using namespace vorkelcn;
        switch (Definition.DataType) {
            case dtString:
                // Stored as it stands; the record write cuts it to the field
                // at a character boundary.
                return true;
            case dtDate:
            case dtTime:
            case dtTimestamp:
                return vorkellb::ParseImportDateTime(FValue.data(), Definition.DataType, FDateFormat, FTimeFormat);
            case dtFloat:
            case dtBcd:
                return vorkellb::ParseImportNumber(FValue.data(), Definition.DataType, Definition.Decimals,
                                                   FDecSeparator);
            default:
                // A number the field cannot hold is refused, not stored wrapped.
                return vorkellb::NativeValueFits(dtString, static_cast<uint16_t>(Length + 1), FValue.data(),
                                                 Definition.DataType) &&
                       vorkellb::CastNativeValue(dtString, static_cast<uint16_t>(Length + 1), 0, FValue.data(),
                                                 Definition.Decimals, Definition.DataSize, Definition.DataType);
        }
    }

    TVORKELCursor& FCursor;
    vorkellb::TVORKELImportParser FParser;
    TVORKELEngineFile FFile;
    std::string FDateFormat;
    std::string FTimeFormat;
    char FDecSeparator;
    bool FReadHeaders;
    std::vector<pVORKELFieldDefinition> FColumns;

    std::vector<char> FBuffer;
    std::size_t FDataLength = 0;
    std::size_t FRest = 0;
    int64_t FFileSize = 0;
    int64_t FBytesRead = 0;
    bool FFileExhausted = false;
    int32_t FLinesDone = 0;

    std::vector<uint8_t> FRecord;
    // A value's text, then its native form (the largest is a 512-byte text).
    std::array<char, 1024> FValue{};
    std::size_t FColumn = 0;
    bool FLineHasData = false;
    bool FFirstLine = true;
    int32_t FHeaderNames = 0;
    int32_t FRecordsAppended = 0;
    TTransferProgress FProgress;
};

}  // namespace

int32_t TVORKELCursor::ImportTable(const std::string& FileToImport, char Delimiter, uint16_t FieldCount,
                                   const vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                                   const std::string& DateFormat, const std::string& TimeFormat, char DecSeparator,
                                   bool ReadHeaders, bool SendProgress) {
    if (GetIsRemote()) {
        return RemoteTransferTable(*this, vorkelcn::REQUEST_IMPORTTABLE, FileToImport, Delimiter, FieldCount,
                                   FieldDefinitions, DateFormat, TimeFormat, DecSeparator, ReadHeaders, SendProgress);
    }
    // Progress goes to OnProgress whenever it is assigned; SendProgress
    // matters only to a database server.
    (void)SendProgress;
    CheckNotReset();
    Table();
    int32_t appended = 0;
    try {
        TDelimitedImport import(*this, Delimiter, FieldCount, FieldDefinitions, DateFormat, TimeFormat,
                                DecSeparator, ReadHeaders);
        appended = import.Run(FileToImport);
    } catch (...) {
        // The records appended before the failure stay; the cursor sees them.
        try {
            ForceRefresh();
        } catch (...) {
        }
        throw;
    }
    ForceRefresh();
    return appended;
}

}  // namespace vorkelen
