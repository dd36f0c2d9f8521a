/*
 * Moves table data between a cursor and a text file or a stream, and relays the cursor's callbacks
 * to the dataset's events meanwhile. The four transfer methods share one course: settle a pending
 * edit, run the cursor operation through RunTransfer, then bring an active dataset back in step
 * with the cursor, also after a failure. Inside that run an event scope connects the callbacks and
 * disconnects them when it ends. Field definitions are handed over as copies that live until the
 * cursor call returns. Operations that can change the table also make the dataset read its records
 * again.
 */
#include "engine/dataset/base/dataset_transfer.h"

#include <limits>
#include <memory>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;
using vorkelcn::pVORKELFieldDefinition;
using vorkelcn::TVORKELFieldDefinition;
using Op = TVORKELMaintenanceOperation;

// ---- TVORKELCursorEventScope ----------------------------------------------------

TVORKELCursorEventScope::TVORKELCursorEventScope(TVORKELDataSet& DataSet, vorkelen::TVORKELCursor& Cursor,
                                                 TVORKELMaintenanceOperation Operation)
    : FDataSet(DataSet), FCursor(Cursor) {
    // Each operation selects either plain progress or stepped progress with a log, never both.
    // Index and Alter also connect the data-loss question. The selected members decide below which
    // callbacks are set, and in the destructor which are cleared.
    switch (Operation) {
        case Op::Index: FProgress = &TVORKELDataSet::OnIndexProgress; FDataLost = true; break;
        case Op::Alter: FProgress = &TVORKELDataSet::OnAlterProgress; FDataLost = true; break;
        case Op::Copy: FProgress = &TVORKELDataSet::OnCopyProgress; break;
        case Op::Optimize: FProgress = &TVORKELDataSet::OnOptimizeProgress; break;
        case Op::Import: FProgress = &TVORKELDataSet::OnImportProgress; break;
        case Op::Export: FProgress = &TVORKELDataSet::OnExportProgress; break;
        case Op::LoadFromStream: FProgress = &TVORKELDataSet::OnLoadFromStreamProgress; break;
        case Op::SaveToStream: FProgress = &TVORKELDataSet::OnSaveToStreamProgress; break;
        case Op::Verify:
            FSteppedProgress = &TVORKELDataSet::OnVerifyProgress;
            FLog = &TVORKELDataSet::OnVerifyLog;
            break;
        case Op::Repair:
            FSteppedProgress = &TVORKELDataSet::OnRepairProgress;
            FLog = &TVORKELDataSet::OnRepairLog;
            break;
        case Op::Upgrade:
            FSteppedProgress = &TVORKELDataSet::OnUpgradeProgress;
            FLog = &TVORKELDataSet::OnUpgradeLog;
            break;
    }
    // The callbacks capture the dataset and a copy of the member pointer, not this scope.
    TVORKELDataSet* dataSet = &FDataSet;
    if (FProgress != nullptr) {
        auto event = FProgress;
        FCursor.OnProgress = [dataSet, event](uint16_t PercentDone) {
            // The event is looked up at each call, so a handler assigned or removed while the
            // operation runs takes effect from the next report.
            if (dataSet->*event) (dataSet->*event)(dataSet, PercentDone);
        };
    }
    if (FSteppedProgress != nullptr) {
        auto event = FSteppedProgress;
        FCursor.OnSteppedProgress = [dataSet, event](const std::string& Step, uint16_t PercentDone) {
            if (dataSet->*event) (dataSet->*event)(dataSet, AnsiToUnicode(Step), PercentDone);
        };
    }
    if (FLog != nullptr) {
        auto event = FLog;
        FCursor.OnLog = [dataSet, event](const std::string& LogMessage) {
            if (dataSet->*event) (dataSet->*event)(dataSet, AnsiToUnicode(LogMessage));
        };
    }
    if (FDataLost) {
        // Continue and StopAsking are passed on by reference, so the handler's answer reaches the
        // cursor. Cause is cast without conversion: the cursor's codes must keep the values of
        // TDataLossCause, with 1 for a key violation.
        FCursor.OnDataLost = [dataSet](uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                       bool& StopAsking) {
            if (dataSet->OnDataLost)
                dataSet->OnDataLost(dataSet, static_cast<TDataLossCause>(Cause), AnsiToUnicode(ContextInfo), Continue,
                                    StopAsking);
        };
    }
}

// Clears just the callbacks this scope set, and sets them to null without restoring earlier ones.
// Scopes of the same kind must therefore not be nested on one cursor.
TVORKELCursorEventScope::~TVORKELCursorEventScope() {
    if (FProgress != nullptr) FCursor.OnProgress = nullptr;
    if (FSteppedProgress != nullptr) FCursor.OnSteppedProgress = nullptr;
    if (FLog != nullptr) FCursor.OnLog = nullptr;
    if (FDataLost) FCursor.OnDataLost = nullptr;
}

// Tells the cursor operation whether a handler is assigned at this moment. The constructor sets at
// most one of the two members, so the order of the tests does not matter.
bool TVORKELCursorEventScope::SendProgress() const {
    if (FProgress != nullptr) return static_cast<bool>(FDataSet.*FProgress);
    if (FSteppedProgress != nullptr) return static_cast<bool>(FDataSet.*FSteppedProgress);
    return false;
}

bool TVORKELCursorEventScope::SendLog() const { return FLog != nullptr && static_cast<bool>(FDataSet.*FLog); }

bool TVORKELCursorEventScope::SendDataLost() const { return FDataLost && static_cast<bool>(FDataSet.OnDataLost); }

// ---- Data transfer ------------------------------------------------------------------

namespace {

// The one byte a delimiter or decimal separator takes in the file; a
// character beyond ASCII has no single byte of its own and is refused.
char TransferCharacter(char16_t Character, const char16_t* What) {
    // A comma, 0x2C, passes and becomes one byte; the euro sign, 0x20AC, is above 0x7F and raises
    // the error naming What.
    if (Character > 0x7F)
        DatabaseError(FormatText(u"The %s must be an ASCII character", {UnicodeString(What)}));
    return static_cast<char>(Character);
}

// Copies of the field definitions a transfer hands to the cursor; an empty
// place stays null (the import skips that column).
class TDefinitionCopies {
public:
    void Reserve(int Count) {
        FCopies.reserve(static_cast<std::size_t>(Count));
        FPointers.reserve(static_cast<std::size_t>(Count));
    }
    void Add(const TVORKELFieldDefinition* Definition) {
        if (Definition == nullptr) {
            FPointers.push_back(nullptr);
            return;
        }
        // Each copy has its own heap allocation, so the pointers stay valid when the vector of
        // owners grows.
        FCopies.push_back(std::make_unique<TVORKELFieldDefinition>(*Definition));
        FPointers.push_back(FCopies.back().get());
    }
    // Counts the null places too, because the cursor reads that many entries from Data.
    uint16_t Count() const { return static_cast<uint16_t>(FPointers.size()); }
    // An empty list is passed as null together with a count of 0.
    const pVORKELFieldDefinition* Data() const { return FPointers.empty() ? nullptr : FPointers.data(); }

private:
    std::vector<std::unique_ptr<TVORKELFieldDefinition>> FCopies;
    std::vector<pVORKELFieldDefinition> FPointers;
};

// A field list longer than a cursor's field array: 9492.
void CheckListSize(vorkelen::TVORKELCursor& Cursor, const TStringList& Names) {
    // A list of exactly MaxCursorFields names is still accepted.
    if (Names.Count() > vorkelen::MaxCursorFields)
        vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_FLDLIMIT,
                                                {.DatabaseName = Cursor.GetProperDatabaseName(),
                                                 .TableName = Cursor.GetProperTableName()});
}

void AddAllFields(vorkelen::TVORKELCursor& Cursor, TDefinitionCopies& Copies) {
    const uint16_t count = Cursor.GetFieldCount();
    Copies.Reserve(count);
    // Positions start at 1 and run up to and including the field count.
    for (uint16_t i = 1; i <= count; ++i) Copies.Add(Cursor.GetFieldDefinitionByPos(i));
}

// An active dataset takes the cursor's position again after a transfer and,
// where the transfer may have changed the records (Reread), fetches them anew.
void Reposition(TVORKELDataSet& DataSet, bool Reread) {
    if (!DataSet.Active()) return;
    // Marking the position as changed first makes UpdateCursorPos move the cursor back to the
    // active record, which the transfer has left.
    DataSet.CursorPosChanged();
    DataSet.UpdateCursorPos();
    if (Reread) DataSet.Resync(0);
}

// Runs Transfer and repositions the dataset afterwards, also when it fails.
template <typename Transfer>
void RunTransfer(TVORKELDataSet& DataSet, bool Reread, Transfer&& Run) {
    try {
        Run();
    } catch (...) {
        // A transfer that fails midway may already have changed records, so the same reread
        // applies before the original error goes on.
        Reposition(DataSet, Reread);
        throw;
    }
    Reposition(DataSet, Reread);
}

}  // namespace

// Returns the number the cursor's ImportTable reports. The columns come from the file's headers,
// from the given list or, with neither, from the table's fields in order.
int32_t TVORKELDataSet::ImportIntoCursor(vorkelen::TVORKELCursor& Cursor, const UnicodeString& FileToImport,
                                         char16_t Delimiter, bool ReadHeaders, const TStringList* FieldsToImport,
                                         const UnicodeString& DateFormat, const UnicodeString& TimeFormat,
                                         char16_t DecSeparator) {
    // Both characters are checked before the transfer starts, so a refused one leaves the cursor
    // and the dataset's position untouched.
    const char delimiter = TransferCharacter(Delimiter, u"delimiter");
    const char decSeparator = TransferCharacter(DecSeparator, u"decimal separator");
    // A pending edit has to be settled before the cursor is used for something else.
    if (Active()) CheckBrowseMode();
    int32_t result = 0;
    RunTransfer(*this, true, [&] {
        TDefinitionCopies definitions;
        // With headers the cursor gets no definitions, a count of 0 and null, and FieldsToImport
        // is not looked at.
        if (!ReadHeaders) {
            if (FieldsToImport != nullptr) {
                CheckListSize(Cursor, *FieldsToImport);
                definitions.Reserve(FieldsToImport->Count());
                for (int i = 0; i < FieldsToImport->Count(); ++i) {
                    const AnsiString& name = (*FieldsToImport)[i];
                    // An unknown name keeps its place as null so that later columns stay aligned.
                    // For the names ID, Nope, Name, where Nope does not exist, the count is 3 and
                    // the third file column still goes to Name.
                    definitions.Add(Cursor.FieldExists(name) ? Cursor.GetFieldDefinitionByName(name) : nullptr);
                }
            } else {
                AddAllFields(Cursor, definitions);
            }
        }
        // The scope ends with the lambda, so the callbacks are disconnected before the dataset is
        // repositioned.
        TVORKELCursorEventScope events(*this, Cursor, Op::Import);
        result = Cursor.ImportTable(UnicodeToAnsi(FileToImport), delimiter, definitions.Count(), definitions.Data(),
                                    UnicodeToAnsi(DateFormat), UnicodeToAnsi(TimeFormat), decSeparator, ReadHeaders,
                                    events.SendProgress());
    });
    return result;
}

int32_t TVORKELDataSet::ExportFromCursor(vorkelen::TVORKELCursor& Cursor, const UnicodeString& ExportToFile,
                                         char16_t Delimiter, bool WriteHeaders, const TStringList* FieldsToExport,
                                         const UnicodeString& DateFormat, const UnicodeString& TimeFormat,
                                         char16_t DecSeparator) {
    const char delimiter = TransferCharacter(Delimiter, u"delimiter");
    const char decSeparator = TransferCharacter(DecSeparator, u"decimal separator");
    if (Active()) CheckBrowseMode();
    int32_t result = 0;
    // An export changes no records, so the dataset only takes its position again without fetching
    // anew.
    RunTransfer(*this, false, [&] {
        TDefinitionCopies definitions;
        if (FieldsToExport != nullptr) {
            CheckListSize(Cursor, *FieldsToExport);
            definitions.Reserve(FieldsToExport->Count());
            // The order of the names sets the order of the definitions. Names go straight to the
            // lookup here, without the FieldExists test of the import.
            for (int i = 0; i < FieldsToExport->Count(); ++i)
                definitions.Add(Cursor.GetFieldDefinitionByName((*FieldsToExport)[i]));
        } else {
            AddAllFields(Cursor, definitions);
        }
        TVORKELCursorEventScope events(*this, Cursor, Op::Export);
        result = Cursor.ExportTable(UnicodeToAnsi(ExportToFile), delimiter, definitions.Count(), definitions.Data(),
                                    UnicodeToAnsi(DateFormat), UnicodeToAnsi(TimeFormat), decSeparator, WriteHeaders,
                                    events.SendProgress());
    });
    return result;
}

// Reads the whole stream into memory and lets the cursor load from that block. The stream is read
// from its beginning, wherever its position stood.
void TVORKELDataSet::LoadCursorFromStream(vorkelen::TVORKELCursor& Cursor, TStream& SourceStream) {
    if (Active()) CheckBrowseMode();
    RunTransfer(*this, true, [&] {
        // A size of 2147483647 still passes the limit; one byte more raises the load error before
        // memory is allocated.
        const int64_t size = SourceStream.Size();
        // The cursor takes a block of Int32 size; a larger stream is no table stream.
        if (size > std::numeric_limits<int32_t>::max())
            vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_LOADSTREAMERROR,
                                                    {.DatabaseName = Cursor.GetProperDatabaseName(),
                                                     .TableName = Cursor.GetProperTableName()});
        std::vector<uint8_t> block(static_cast<std::size_t>(size));
        SourceStream.SetPosition(0);
        // An empty stream skips the read, but the cursor is still called with size 0 and decides
        // what that means.
        if (size > 0) SourceStream.ReadBuffer(block.data(), static_cast<int32_t>(size));
        TVORKELCursorEventScope events(*this, Cursor, Op::LoadFromStream);
        Cursor.LoadFromStream(block.data(), static_cast<int32_t>(size), 0, events.SendProgress(), false);
    });
}

// The table is first written to a memory block and only then to the stream. If the cursor fails,
// DestStream still has its former contents.
void TVORKELDataSet::SaveCursorToStream(vorkelen::TVORKELCursor& Cursor, TStream& DestStream) {
    if (Active()) CheckBrowseMode();
    RunTransfer(*this, false, [&] {
        std::vector<uint8_t> block;
        int32_t size = 0;
        {
            // The inner block ends the scope before the stream is written, so the callbacks cover
            // the cursor's part alone.
            TVORKELCursorEventScope events(*this, Cursor, Op::SaveToStream);
            Cursor.SaveToStream(block, size, 0, events.SendProgress());
        }
        // The stream is emptied first; otherwise the tail of longer old contents would remain
        // behind the new data. A size of 0 leaves it empty.
        DestStream.SetSize(0);
        DestStream.SetPosition(0);
        if (size > 0) DestStream.WriteBuffer(block.data(), size);
    });
}

}  // namespace vorkeltb
