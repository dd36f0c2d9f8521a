// TVORKELTable: construction, the open-mode and name properties, opening
// and closing, field and index definitions, and index selection.
#include <memory>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/defs/definition_conversion.h"
#include "engine/dataset/table/table_scopes.h"
#include "engine/dataset/table/vorkel_table.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/errors/db_errors.h"

namespace vorkeltb {

using namespace platform;

TVORKELTable::TVORKELTable(TComponent* AOwner)
    : TVORKELDBDataSet(AOwner),
      FFieldDefs(std::make_unique<TVORKELFieldDefs>(this)),
      FIndexDefs(std::make_unique<TVORKELIndexDefs>(this)),
      FMasterLink(std::make_unique<TMasterDataLink>(this)),
      FTempStopWords(std::make_unique<TStringList>()) {
    // The handlers capture this. That holds because the table owns the link, so the link does not
    // outlive it.
    FMasterLink->OnMasterChange = [this](TMasterDataLink*) { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this](TMasterDataLink*) { MasterDisabled(); };
}

TVORKELTable::~TVORKELTable() {
    // Closed while the table's hooks still exist.
    Destroying();
    // An exception must not leave a destructor, so a failed close is dropped and the teardown goes
    // on.
    try {
        Close();
    } catch (...) {
    }
    // Detached while the table's members are still alive, as the link's handlers call back into
    // the table.
    FMasterLink->SetDataSource(nullptr);
}

// ---- Properties ----------------------------------------------------------------------------

void TVORKELTable::SetExclusive(bool Value) {
    // Setting the present value again is allowed on an open table; only a real change requires it
    // to be closed.
    if (Value == FExclusive) return;
    CheckInactive();
    FExclusive = Value;
}

void TVORKELTable::SetReadOnly(bool Value) {
    // FReadOnly is not changed here alone: OpenTableCursor overwrites it with the mode the cursor
    // really got.
    if (Value == FReadOnly) return;
    CheckInactive();
    FReadOnly = Value;
}

bool TVORKELTable::GetCanModify() const { return TVORKELDBDataSet::GetCanModify() && !FReadOnly; }

// Accepts a bare table name or a full path; a path is split into database name and table name.
// While the component is being loaded the value is stored as given, without conversion, state
// check or event.
void TVORKELTable::SetTableName(const UnicodeString& Value) {
    if (HasState(csLoading) || HasState(csReading)) {
        FTableName = Value;
        return;
    }
    std::string name = UnicodeToAnsi(Value);
    // Replacing byte by byte cannot damage double-byte characters: "/" is 0x2F, below the range of
    // their second bytes. "\" is 0x5C and can be a second byte, hence the care in the search
    // below.
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    const UnicodeString converted = AnsiToUnicode(name);
    // Compared after the conversion, so "a/b" and "a\b" count as the same name. A full path
    // differs from the stored name even when its last part is equal, because only that part was
    // kept.
    if (converted == FTableName) return;
    CheckInactive();
    if (vorkellb::IsPathLikeName(name)) {
        // The last delimiter that is not the second byte of a double-byte
        // character ends the path.
        std::size_t split = std::string::npos;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto byte = static_cast<unsigned char>(name[i]);
            // These ranges start a double-byte character, so the byte after is skipped. In the
            // pair 0x83 0x5C the second byte looks like "\" but does not split the name.
            if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) {
                ++i;
                continue;
            }
            if (name[i] == '\\' || name[i] == ':') split = i;
        }
        if (split != std::string::npos) {
            // The delimiter stays with the database name. For "C:\Data\orders" split is 7, which
            // gives "C:\Data\" and "orders".
            SetDatabaseName(AnsiToUnicode(name.substr(0, split + 1)));
            FTableName = AnsiToUnicode(name.substr(split + 1));
        } else {
            FTableName = converted;
        }
    } else {
        FTableName = converted;
    }
    // Arrives in DataEvent below, which marks the definitions of the former table as out of date.
    DataEvent(dePropertyChange, 0);
}

// On a property change all three definition lists are marked stale before the event is passed on,
// so whoever reacts to it and asks for definitions gets them read again.
void TVORKELTable::DataEvent(TDataEvent Event, intptr_t Info) {
    if (Event == dePropertyChange) {
        TDataSet::FieldDefs().SetUpdated(false);
        FFieldDefs->SetUpdated(false);
        FIndexDefs->SetUpdated(false);
    }
    TVORKELDBDataSet::DataEvent(Event, Info);
}

void TVORKELTable::DefChanged(TPersistent* Sender) {
    (void)Sender;
    // Changes made while InitFieldDefs or UpdateIndexDefs reads from the table raise one of these
    // flags and do not count. Any other change marks the definitions to be stored.
    if (!FAddingTableDef && !FClearingTableDef) FStoreDefs = true;
}

// ---- Opening and closing ----------------------------------------------------------------------

bool TVORKELTable::IsDesignTimeMemoryTable() const {
    return HasState(csDesigning) && vorkellb::IsInMemoryDirectory(UnicodeToAnsi(DatabaseName()));
}

vorkelen::TVORKELCursor* TVORKELTable::CreateHandle() {
    if (FTableName.empty()) DatabaseError(u"Missing table name", this);
    if (IsDesignTimeMemoryTable()) {
        // Definitions in either list will do; the error is raised only if both are empty.
        if (FFieldDefs->Count() == 0 && TDataSet::FieldDefs().Count() == 0) {
            throw Exception(
                "You must define at least one field before you can open an in-memory table at design-time");
        }
        try {
            // The table is made on the first open at design time. DestroyHandle deletes it again,
            // so each open builds it from the current definitions.
            if (!Exists()) {
                TVORKELTableCreateOptions options;
                options.LastAutoIncValue = -1;
                CreateTable(options);
            }
        } catch (...) {
            // The open that follows reports what matters.
        }
    }
    // Makes ResolveIndexName read the definitions of the table just opened, not those left from an
    // earlier open.
    FIndexDefs->SetUpdated(false);
    vorkelen::TVORKELCursor* cursor = OpenTableCursor();
    // The index definitions read through the new cursor.
    FHandle = cursor;
    try {
        const UnicodeString name = ResolveIndexName(FIndexName, FFieldsIndex);
        // An empty name leaves the cursor on the index it opened with.
        if (!name.empty()) cursor->SetIndexName(UnicodeToAnsi(name));
    } catch (...) {
        // FHandle is cleared before the cursor is freed, so it never points to a dead object. An
        // error while closing is dropped, and the bare throw passes on the one that stopped the
        // index selection.
        FHandle = nullptr;
        std::unique_ptr<vorkelen::TVORKELCursor> owned(cursor);
        try {
            owned->CloseCursor(true);
        } catch (...) {
        }
        throw;
    }
    // FHandle was only lent for the look-up. The cursor now goes to the caller through the return
    // value.
    FHandle = nullptr;
    return cursor;
}

vorkelen::TVORKELCursor* TVORKELTable::OpenTableCursor() {
    // Held by a unique_ptr until the open has succeeded, so a failed open frees it. After
    // release() the caller is the owner.
    auto cursor = std::make_unique<vorkelen::TVORKELCursor>(DBHandle(), false);
    cursor->SetTableName(UnicodeToAnsi(FTableName));
    cursor->SetExclusive(FExclusive);
    cursor->SetReadOnly(FReadOnly);
    cursor->OpenCursor(false, false);
    // The cursor may have opened read-only.
    FReadOnly = cursor->GetReadOnly();
    return cursor.release();
}

// Turns an index selection into an index name. An empty selection stays empty, a field list is
// looked up among the definitions, and a plain name is returned without checking that it exists.
UnicodeString TVORKELTable::ResolveIndexName(const UnicodeString& Name, bool FieldsIndex) {
    if (Name.empty()) return {};
    FIndexDefs->Update();
    if (FieldsIndex) return FIndexDefs->FindIndexForFields(Name)->Name();
    return Name;
}

void TVORKELTable::DestroyHandle() {
    TVORKELDBDataSet::DestroyHandle();
    // The table can be deleted only after the inherited call has given up the handle. A failed
    // delete is ignored, so closing still completes.
    if (IsDesignTimeMemoryTable()) {
        try {
            DeleteTable();
        } catch (...) {
        }
    }
}

// ---- Temporary cursors ---------------------------------------------------------------------------

std::unique_ptr<vorkelen::TVORKELCursor> TVORKELTable::CreateTempCursor(bool Open, bool Exclusive) {
    auto cursor = std::make_unique<vorkelen::TVORKELCursor>(DBHandle(), false);
    cursor->SetTableName(UnicodeToAnsi(FTableName));
    cursor->SetExclusive(Exclusive);
    cursor->SetReadOnly(FReadOnly);
    // With Open false the caller gets a cursor that is set up but not opened.
    if (Open) cursor->OpenCursor(false, false);
    return cursor;
}

void TVORKELTable::FreeTempCursor(std::unique_ptr<vorkelen::TVORKELCursor>& Cursor) {
    if (!Cursor) return;
    // The table's own cursors may be passed in too. They are let go without closing or deleting,
    // as the table goes on using them.
    if (Cursor.get() == FHandle || Cursor.get() == FCachedHandle) {
        (void)Cursor.release();
        return;
    }
    // Moved to a local first: if CloseCursor throws, the cursor is still freed and the caller's
    // pointer is already empty.
    std::unique_ptr<vorkelen::TVORKELCursor> cursor = std::move(Cursor);
    cursor->CloseCursor(true);
}

// ---- Field and index definitions -------------------------------------------------------------------

void TVORKELTable::InitFieldDefs() {
    if (FTableName.empty()) DatabaseError(u"Missing table name", this);
    TDBFlagScope mark(*this, 4);
    TCursorUse cursor(*this, true, true, false);
    {
        struct TFlag {
            bool& Flag;
            ~TFlag() { Flag = false; }
        } clearing{FClearingTableDef};
        // The flag makes ClearFieldDefs empty FFieldDefs as well. The inner block ends its life
        // before adding starts, and the destructor lowers it even if clearing throws.
        FClearingTableDef = true;
        ClearFieldDefs();
    }
    struct TFlag {
        bool& Flag;
        ~TFlag() { Flag = false; }
    } adding{FAddingTableDef};
    FAddingTableDef = true;
    // Field numbers start at 1 and include the count: with three fields, 1, 2 and 3 are read.
    // Hidden fields are left out of both definition lists.
    for (uint16_t fieldNum = 1; fieldNum <= cursor->GetFieldCount(); ++fieldNum) {
        const vorkelcn::TVORKELFieldDefinition* definition = cursor->GetFieldDefinition(fieldNum);
        if (definition == nullptr || definition->Hidden) continue;
        AddFieldDesc(EngineFieldToValues(*definition));
    }
}

void TVORKELTable::ClearFieldDefs() {
    TVORKELDBDataSet::ClearFieldDefs();
    // A clear that does not come from InitFieldDefs empties only the inherited list, so the
    // table's own definitions survive it.
    if (FClearingTableDef) FFieldDefs->Clear();
}

void TVORKELTable::AddFieldDesc(const TVORKELFieldValues& Values) {
    TVORKELDBDataSet::AddFieldDesc(Values);
    // Outside InitFieldDefs and UpdateIndexDefs the flag is down, and a field goes into the
    // inherited list alone.
    if (FAddingTableDef) FFieldDefs->Add(Values);
}

void TVORKELTable::UpdateIndexDefs() {
    if (FIndexDefs->Updated()) return;
    TDBFlagScope mark(*this, 5);
    // Must come first, since each index is converted with the help of the field definitions.
    FFieldDefs->Update();
    TCursorUse cursor(*this, true, true, false);
    struct TFlag {
        bool& Flag;
        ~TFlag() { Flag = false; }
    } adding{FAddingTableDef};
    FAddingTableDef = true;
    FIndexDefs->Clear();
    const uint8_t count = cursor->GetIndexCount();
    // The upper bound is included, so a count of 2 visits positions 0, 1 and 2. Positions without
    // a definition are skipped.
    for (uint8_t position = 0; position <= count; ++position) {
        const vorkelcn::TVORKELIndexDefinition* definition = cursor->GetIndexDefinition(position);
        if (definition == nullptr) continue;
        FIndexDefs->Add(EngineIndexToValues(*definition, position, *FFieldDefs));
    }
    // Set last: if reading fails part-way, the list still counts as out of date and the next
    // update starts afresh.
    FIndexDefs->SetUpdated(true);
}

void TVORKELTable::GetIndexNames(std::vector<UnicodeString>& List) {
    FIndexDefs->Update();
    FIndexDefs->GetItemNames(List);
}

// ---- Index selection ---------------------------------------------------------------------------------

void TVORKELTable::SetIndex(const UnicodeString& Value, bool FieldsIndex) {
    // An open table settles its pending edit even when the index turns out to be unchanged.
    if (Active()) CheckBrowseMode();
    if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
    if (Active()) {
        // The name is resolved and the cursor switched before the members are stored, so a failure
        // in either leaves the former selection recorded. On a closed table the selection is only
        // stored, and CreateHandle applies it at the next open.
        const UnicodeString name = ResolveIndexName(Value, FieldsIndex);
        SwitchToIndex(name);
        CheckMasterRange();
    }
    FIndexName = Value;
    FFieldsIndex = FieldsIndex;
    // The record order has changed, so the buffers are reloaded around the cursor. Without rmExact
    // a neighbouring record is accepted if the current one cannot be fetched.
    if (Active()) Resync(0);
}

}  // namespace vorkeltb
