// Damaged table files at open: a table whose headers or definitions were
// changed by a bad disk or on purpose either fails to open with an engine
// error, or opens with every definition, count and page number in its legal
// range; and a table file that is no regular file fails at once.
//
// The sweep changes single bytes of the headers and definitions of three
// tables (plain, with BLOBs, with secondary and full-text indexes). By default
// it covers a few hundred chosen positions (the counts, sizes, codes and page
// numbers) with three values each; with the environment variable
// VORKEL_FULL_SWEEP=1 it covers every byte of the headers and the definitions
// in use with ten values each (every single-bit change, 0x00 and 0xFF),
// which takes minutes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/storage/database/table_manager/table_manager_test_support.h"

namespace {

using namespace table_manager_test;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

constexpr int64_t kDataHeaderSize = 512;
constexpr int64_t kDefinitionSize = 768;
// The index header of 512 bytes and 32 definitions of 768 bytes: 512 + 24576 = 25088. Index pages
// are counted from here.
constexpr int64_t kIndexHeaderArea = 25088;

// Only the exact value 1 selects the full sweep; an unset variable or any other text leaves the
// short one.
bool FullSweep() {
    const char* flag = std::getenv("VORKEL_FULL_SWEEP");
    return flag != nullptr && std::string(flag) == "1";
}

// ---- What a table that opened must satisfy ---------------------------------

bool DefinedSubType(uint8_t Type, uint8_t SubType) {
    // Strings pass with every subtype here; their subtype matters later, when the length limit is
    // chosen.
    switch (Type) {
        case vorkelcn::dtString: return true;
        case vorkelcn::dtBlob:
            return SubType == vorkelcn::stBlob || SubType == vorkelcn::stMemo || SubType == vorkelcn::stGraphic;
        case vorkelcn::dtInteger: return SubType == 0 || SubType == vorkelcn::stAutoInc;
        case vorkelcn::dtFloat: return SubType == 0 || SubType == vorkelcn::stMoney;
        default: return SubType == 0;
    }
}

// Every finding, one per line; empty when the open table is in range.
std::string OutOfRange(TVORKELTableManager& Table) {
    std::ostringstream out;
    // Findings are collected and not raised, so one damaged byte that upsets several values
    // reports all of them together.
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) out << what << '\n';
    };
    const vorkelcn::TVORKELDataHeader data = Table.GetDataFile().GetHeader();
    const int64_t count = data.FieldCount;
    expect(count <= 1024, "field count");
    // Follows the layout of a record from its prefix onward. Each field takes its data size plus
    // one byte, so a field of 4 bytes moves the next offset on by 5.
    int64_t expected = vorkelcn::RecordPrefixSize;
    int64_t blobs = 0;
    std::vector<const TVORKELFieldDefinition*> fields;
    for (uint16_t i = 1; i <= count && count <= 1024; ++i) {
        const TVORKELFieldDefinition* f = Table.GetFieldDefinitionByPos(i);
        if (f == nullptr) {
            expect(false, "no definition " + std::to_string(i));
            // A missing definition ends the checks, since those below rely on an entry for each
            // field.
            return out.str();
        }
        fields.push_back(f);
        const std::string at = " of field " + std::to_string(i);
        expect(vorkelcn::IsKnownDataType(f->DataType), "type" + at);
        expect(DefinedSubType(f->DataType, f->SubType), "subtype" + at);
        const bool lengthType = f->DataType == vorkelcn::dtString || f->DataType == vorkelcn::dtBytes ||
                                f->DataType == vorkelcn::dtVarBytes;
        // Wide strings may have half the length of the other types that carry one. Types without a
        // length must store 0.
        const int limit = f->SubType == vorkelcn::stWideChar ? 256 : 512;
        expect(lengthType ? f->Length >= 1 && f->Length <= limit : f->Length == 0, "length" + at);
        expect(f->DataType == vorkelcn::dtBcd ? f->Decimals <= 4 : f->Decimals == 0, "decimals" + at);
        expect(f->DataSize == vorkelcn::DataSizeOfType(f->DataType, f->SubType, f->Length), "size" + at);
        expect(f->Offset == expected, "offset" + at);
        expected += f->DataSize + 1;
        expect(f->FieldNum == i, "number" + at);
        expect(f->CharCase <= vorkelcn::fcUpperCase, "case" + at);
        expect(f->Compression <= 9, "compression" + at);
        if (f->DataType == vorkelcn::dtBlob) ++blobs;
    }
    // The record length is the end of the last field rounded up to a multiple of 8: 41 becomes 48,
    // and 48 stays 48.
    expect(data.RecordLength == (expected + 7) / 8 * 8, "record length");
    expect(data.BlobFieldCount == blobs, "BLOB field count");
    expect(data.IndexPageSize >= 1024 && data.IndexPageSize <= 16384, "page size");
    if (blobs > 0) expect(data.BlobBlockSize >= 64 && data.BlobBlockSize <= 65536, "block size");
    expect(std::isfinite(data.LastUpdated), "last updated");
    if (data.RecordLength > 0) {
        // What follows the header and the field definitions must be whole record slots.
        // NextEndingRecord is one past the last slot, so three slots give 4 and a table without
        // slots gives 1.
        const int64_t body = Table.GetDataFileSize() - kDataHeaderSize - kDefinitionSize * count;
        expect(body >= 0 && body % data.RecordLength == 0 && body / data.RecordLength + 1 == data.NextEndingRecord,
               "record slots");
        expect(data.NextFreeRecord >= 0 && data.NextFreeRecord < data.NextEndingRecord, "free record");
    }
    // Slots may outnumber the counted records, as they do after AddRecords, but never the other
    // way round.
    expect(data.RecordCount >= 0 && data.RecordCount < data.NextEndingRecord, "record count");

    // Field numbers start at 1. A number outside the table, including the negative pseudo-fields,
    // gives null, and the callers decide whether that is allowed.
    auto field = [&](int16_t number) -> const TVORKELFieldDefinition* {
        if (number < 1 || number > count) return nullptr;
        return fields[static_cast<std::size_t>(number - 1)];
    };
    const vorkelcn::TVORKELIndexHeader index = Table.GetIndexFile().GetHeader();
    expect(index.IndexCount <= 30, "index count");
    // Like the record slots, the pages end one before NextEndingPage. The file may hold more pages
    // than the header counts, but not fewer.
    expect(index.NextEndingPage >= 1 &&
               index.NextEndingPage - 1 <= (Table.GetIndexFileSize() - kIndexHeaderArea) / data.IndexPageSize,
           "page count");
    // Page 0 is accepted because it stands for no page, as in the root of an empty tree.
    auto page = [&](int32_t number) { return number >= 0 && number < index.NextEndingPage; };
    expect(page(index.NextFreePage), "free page");
    for (int position = 0; position < 32; ++position) {
        const std::string at = " of index " + std::to_string(position);
        // Position 0 is in use even when IndexCount is 0, the secondary indexes follow it, and the
        // full-text index has the fixed position 31.
        const bool used = position <= index.IndexCount || position == 31;
        if (!used) {
            expect(index.RootPages[position] == 0 && index.DataRootPages[position] == 0, "root" + at);
            continue;
        }
        expect(page(index.RootPages[position]) && page(index.DataRootPages[position]), "root" + at);
        // A tree exists exactly when the table has records. The full-text index is exempt, as its
        // definition may list no field at all.
        if (position != 31) expect((index.RootPages[position] == 0) == (data.RecordCount == 0), "tree" + at);
        const TVORKELIndexDefinition* d = Table.GetIndexDefinition(static_cast<uint8_t>(position));
        expect(d->KeyCompressionType <= vorkelcn::icFull, "compression" + at);
        // The list ends at its first 0, or at a negative number that is
        // neither pseudo-field.
        int listed = 0;
        while (listed < 128 && d->KeyFields[listed] != 0 && d->KeyFields[listed] >= -2) ++listed;
        // The stored count must agree with the list itself: key fields 3, 2, -1, 0 make a count of
        // 3.
        expect(d->KeyFieldCount == listed, "key field count" + at);
        expect(position == 31 || listed >= 1, "no key field" + at);
        for (int k = 0; k < listed; ++k) {
            const int16_t number = d->KeyFields[k];
            const TVORKELFieldDefinition* f = field(number);
            if (position == 31) {
                // The full-text index takes only string and MEMO fields, so a pseudo-field, which
                // gives null here, is a finding.
                expect(f != nullptr && (f->DataType == vorkelcn::dtString ||
                                        (f->DataType == vorkelcn::dtBlob && f->SubType == vorkelcn::stMemo)),
                       "text field" + at);
            } else {
                // The other indexes may use the pseudo-fields -1 and -2 besides real fields, but
                // no BLOB field of any subtype.
                expect(number == -1 || number == -2 || (f != nullptr && f->DataType != vorkelcn::dtBlob),
                       "key field" + at);
            }
        }
    }

    // The BLOB file is consulted only when the table has BLOB fields. Its blocks start after a
    // header of 512 bytes and are counted like the index pages.
    if (blobs > 0) {
        const vorkelcn::TVORKELBlobHeader blob = Table.GetBlobFile().GetHeader();
        expect(blob.NextEndingBlock >= 1 &&
                   blob.NextEndingBlock - 1 <= (Table.GetBlobFileSize() - 512) / data.BlobBlockSize,
               "block count");
        expect(blob.NextFreeBlock >= 0 && blob.NextFreeBlock < blob.NextEndingBlock, "free block");
    }
    return out.str();
}

// ---- The tables ---------------------------------------------------------------

TVORKELFieldDefinition With(TVORKELFieldDefinition Field, std::function<void(TVORKELFieldDefinition&)> Change) {
    // The change comes first, so the size and decimals set afterwards are based on the changed
    // definition.
    Change(Field);
    vorkelen::SetFieldDataSize(Field);
    vorkelen::SetFieldDataDecimals(Field);
    return Field;
}

// Adds four fields to those of SimpleTable, six in all, which the sweep relies on for its offsets.
// They bring decimals, a money subtype, a letter case, a required flag and a default value into
// the definitions that get damaged.
TTableSpec PlainTable() {
    TTableSpec spec = SimpleTable();
    spec.Fields.push_back(With(table_test::Field("Amount", vorkelcn::dtBcd),
                               [](TVORKELFieldDefinition& f) { f.Decimals = 2; }));
    spec.Fields.push_back(table_test::Field("Price", vorkelcn::dtFloat, vorkelcn::stMoney));
    spec.Fields.push_back(With(table_test::Field("Code", vorkelcn::dtString, vorkelcn::stChar, 4),
                               [](TVORKELFieldDefinition& f) {
                                   f.CharCase = vorkelcn::fcUpperCase;
                                   f.Required = true;
                                   f.Default = "AB";
                               }));
    spec.Fields.push_back(table_test::Field("Day", vorkelcn::dtDate));
    // The layout is set once the list is complete, because each offset depends on the fields
    // before it.
    table_test::LayOut(spec.Fields);
    return spec;
}

// Two BLOB fields of different subtypes, one of them compressed, give the checks of the BLOB
// count, subtype and compression level something to work on.
TTableSpec BlobTable() {
    TTableSpec spec;
    spec.Fields.push_back(table_test::Field("ID", vorkelcn::dtInteger, vorkelcn::stAutoInc));
    spec.Fields.push_back(With(table_test::Field("Notes", vorkelcn::dtBlob, vorkelcn::stMemo),
                               [](TVORKELFieldDefinition& f) { f.Compression = 6; }));
    spec.Fields.push_back(table_test::Field("Photo", vorkelcn::dtBlob, vorkelcn::stGraphic));
    table_test::LayOut(spec.Fields);
    return spec;
}

TTableSpec IndexedTable() {
    TTableSpec spec;
    spec.Fields.push_back(table_test::Field("ID", vorkelcn::dtInteger));
    spec.Fields.push_back(table_test::Field("Name", vorkelcn::dtString, 0, 20));
    spec.Fields.push_back(table_test::Field("Day", vorkelcn::dtDate));
    spec.Fields.push_back(table_test::Field("Notes", vorkelcn::dtBlob, vorkelcn::stMemo));
    table_test::LayOut(spec.Fields);
    spec.Secondary.push_back(table_test::Index("ByName", spec.Fields, {2}, false, 3));
    // Key fields are numbers counted from 1, so this index runs over Day, then Name, then the
    // pseudo-field -1. The indexes are made after LayOut, from the finished field list.
    spec.Secondary.push_back(table_test::Index("ByDay", spec.Fields, {3, 2, -1}, true, 1));
    return spec;
}

// One byte of one file to change, and the values to try there.
struct TPosition {
    std::string File;
    int64_t Offset;
};

// Builds tables through the engine, closes them and then alters their files on disk. The changes
// go straight to the files, so a table must be closed before its bytes are touched and the damage
// is met by the next open.
class DamagedTableTest : public TableManagerTest {
protected:
    // Creates the table (the full-text index over its string and MEMO
    // fields when TextFields is given) and closes it.
    void Create(const std::string& Name, const TTableSpec& Spec, std::vector<int16_t> TextFields = {}) {
        TVORKELTableManager* table = S().CreateOpen(Name, Spec);
        if (!TextFields.empty()) {
            // Works on a copy of the definition and hands it back changed. The count is set
            // together with the list, since an open refuses a definition where the two differ.
            TVORKELIndexDefinition text = *table->GetIndexDefinition(vorkelcn::TextIndexPos);
            for (std::size_t i = 0; i < TextFields.size(); ++i) text.KeyFields[i] = TextFields[i];
            text.KeyFieldCount = static_cast<uint8_t>(TextFields.size());
            table->SetIndexDefinition(vorkelcn::TextIndexPos, &text);
            table->FlushBuffers(true, false, false, false, false);
        }
        S().Close(table);
    }

    // Adds Count empty record slots through the cache. They stay out of the
    // record count: no index holds keys for them, and an open refuses
    // records that its trees lack.
    void AddRecords(const std::string& Name, int32_t Count) {
        TVORKELTableManager* table = S().Open(Name);
        // The write lock spans the whole loop and the flush, so the new slots are in the files
        // before the lock is released.
        table->WriteLockTable();
        for (int32_t i = 0; i < Count; ++i) {
            TVORKELRecord* record = nullptr;
            ASSERT_TRUE(table->GetRecord(nullptr, table->GetNextFreeRecordNumber(), false, 0, record));
            record->SetID(table->GetNextRecordID());
            table->PutRecord(record);
        }
        table->FlushBuffers(true, false, false, false, false);
        table->WriteUnlockTable();
        S().Close(table);
    }

    // Changes each position to each value in turn and opens the table as a
    // cursor does: an engine error, or a table in range.
    void Sweep(const std::string& Name, const std::vector<TPosition>& Positions, bool AllValues) {
        std::set<std::string> files;
        for (const TPosition& p : Positions) files.insert(p.File);
        std::map<std::string, std::string> pristine;
        // The original bytes are read once, before any damage, and serve both to restore each
        // position and for the final comparison.
        for (const std::string& file : files) pristine[file] = os_test::ReadBytes(Path(file));
        {
            TVORKELTableManager* table = S().Open(Name);
            // If the undamaged table already had findings, those of the damaged cases would say
            // nothing about the damage.
            ASSERT_EQ(OutOfRange(*table), "") << "the undamaged table";
            S().Close(table);
        }
        int opened = 0, refused = 0;
        for (const TPosition& p : Positions) {
            const auto original = static_cast<uint8_t>(pristine[p.File][static_cast<std::size_t>(p.Offset)]);
            std::vector<uint8_t> values;
            if (AllValues) {
                // Flips each of the eight bits alone. With 0x00 and 0xFF this makes ten values, of
                // which a value equal to the original is skipped below.
                for (int bit = 0; bit < 8; ++bit) values.push_back(static_cast<uint8_t>(original ^ (1u << bit)));
                values.push_back(0x00);
                values.push_back(0xFF);
            } else {
                // Changes the lowest bit, the highest bit and then the whole byte. An original of
                // 0x06 gives 0x07, 0x86 and 0x00; an original of 0 gives 0xFF as the third value.
                values = {static_cast<uint8_t>(original ^ 0x01), static_cast<uint8_t>(original ^ 0x80),
                          static_cast<uint8_t>(original == 0 ? 0xFF : 0x00)};
            }
            for (uint8_t value : values) {
                if (value == original) continue;
                PutByte(p.File, p.Offset, value);
                TVORKELTableManager* table = nullptr;
                try {
                    table = S().Open(Name);
                } catch (const EVORKELEngineError&) {
                    // An engine error is a proper refusal. Any other exception is recorded as a
                    // failure with the file, offset and value, and the sweep goes on to the next
                    // value.
                    ++refused;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << p.File << " byte " << p.Offset << " = " << int{value} << ": " << e.what();
                }
                if (table != nullptr) {
                    ++opened;
                    const std::string findings = OutOfRange(*table);
                    EXPECT_EQ(findings, "") << p.File << " byte " << p.Offset << " = " << int{value};
                    S().Close(table);
                }
                // The byte is put back only after the table is closed, so each case starts from
                // the original file with a single byte changed.
                PutByte(p.File, p.Offset, original);
            }
        }
        // Compares whole files, not just the bytes that were changed, so an open or close that
        // wrote something else during the sweep is found here.
        for (const std::string& file : files) EXPECT_EQ(os_test::ReadBytes(Path(file)), pristine[file]) << file;
        std::printf("%s: %zu positions, %d damaged cases, %d refused with an engine error, %d opened\n",
                    Name.c_str(), Positions.size(), opened + refused, refused, opened);
        // Both outcomes must occur. If every case were refused, or every case opened, the sweep
        // would have tested only half of its promise.
        EXPECT_GT(refused, 0);
        EXPECT_GT(opened, 0);
    }

    void PutByte(const std::string& File, int64_t Offset, uint8_t Value) {
        // Opens without creating or truncating, so a wrong file name fails and exactly one byte of
        // an existing file changes.
        const int fd = open(Path(File).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &Value, 1, Offset), 1);
        close(fd);
    }
};

// Every byte of [From, To) of a file.
void AddRange(std::vector<TPosition>& Positions, const std::string& File, int64_t From, int64_t To) {
    for (int64_t offset = From; offset < To; ++offset) Positions.push_back({File, offset});
}
// The listed offsets of a definition at Base.
void AddOffsets(std::vector<TPosition>& Positions, const std::string& File, int64_t Base,
                std::initializer_list<int64_t> Offsets) {
    for (int64_t offset : Offsets) Positions.push_back({File, Base + offset});
}

// The counts, sizes, codes and flags of a field definition.
constexpr std::initializer_list<int64_t> kFieldCodes = {0, 1, 2, 164, 165, 166, 167, 168, 169, 170,
                                                        172, 173, 174, 175, 378, 479, 485};
// Key size, flags, compression, key field count and the first key fields.
constexpr std::initializer_list<int64_t> kIndexCodes = {61, 62, 126, 128, 129, 130, 131,
                                                        259, 260, 261, 262, 263, 264, 515};

// Picks offsets in the data file. The short list has 52 header bytes and 17 for each field
// definition, so the six fields of Plain give 52 + 6 * 17 = 154 positions.
std::vector<TPosition> DataPositions(const std::string& Name, int Fields, bool All) {
    const std::string file = Name + ".dat";
    std::vector<TPosition> positions;
    if (All) {
        AddRange(positions, file, 0, kDataHeaderSize + kDefinitionSize * Fields);
        return positions;
    }
    AddRange(positions, file, 8, 9);     // version
    AddRange(positions, file, 25, 71);   // counters, lengths, counts, sizes, date
    AddRange(positions, file, 172, 173); // encrypted
    AddRange(positions, file, 189, 193); // locale
    // Definitions follow the header without gaps, and i starts at 0: the second field begins at
    // 512 + 768 = 1280.
    for (int i = 0; i < Fields; ++i) AddOffsets(positions, file, kDataHeaderSize + kDefinitionSize * i, kFieldCodes);
    return positions;
}

std::vector<TPosition> IndexPositions(const std::string& Name, int Secondary, bool All) {
    const std::string file = Name + ".idx";
    std::vector<TPosition> positions;
    std::vector<int> used;
    // Only definitions in use are damaged: position 0, the secondary indexes and the full-text
    // index. With two secondary indexes these are 0, 1, 2 and 31.
    for (int p = 0; p <= Secondary; ++p) used.push_back(p);
    used.push_back(31);
    if (All) {
        AddRange(positions, file, 0, 512);
        for (int p : used) AddRange(positions, file, 512 + kDefinitionSize * p, 512 + kDefinitionSize * (p + 1));
        return positions;
    }
    AddRange(positions, file, 8, 9);
    AddRange(positions, file, 25, 34);  // free page, page count, index count
    // Mixes positions that are in use with unused ones, where any root other than 0 must be
    // refused. 30 is the last position a secondary index can take.
    for (int p : {0, 1, 2, 3, 30, 31}) {
        // Root pages are 4-byte numbers from offset 34, so the last of the 32 ends at 161 and the
        // data root pages start at 162. Of those, only the first byte is changed.
        AddRange(positions, file, 34 + 4 * p, 34 + 4 * p + 4);    // root page
        AddRange(positions, file, 162 + 4 * p, 162 + 4 * p + 1);  // data root page
    }
    for (int p : used) AddOffsets(positions, file, 512 + kDefinitionSize * p, kIndexCodes);
    return positions;
}

std::vector<TPosition> BlobPositions(const std::string& Name, bool All) {
    std::vector<TPosition> positions;
    // The full list covers the whole 512-byte header of the BLOB file, the short one its bytes 8
    // to 33.
    if (All) AddRange(positions, Name + ".blb", 0, 512);
    else AddRange(positions, Name + ".blb", 8, 34);
    return positions;
}

TEST_F(DamagedTableTest, SingleByteDamageOfHeadersAndDefinitionsFailsTheOpenOrStaysInRange) {
    const bool all = FullSweep();
    // Plain and Indexed get empty record slots while Blobs stays without any, so damage is tried
    // both on files with a body and on bare headers. The full-text index of Indexed covers fields
    // 2 and 4, Name and Notes.
    Create("Plain", PlainTable());
    AddRecords("Plain", 3);
    Create("Blobs", BlobTable());
    Create("Indexed", IndexedTable(), {2, 4});
    AddRecords("Indexed", 2);

    struct Table {
        std::string Name;
        int Fields;
        int Secondary;
        bool Blobs;
    };
    // The field and secondary index counts must match the tables created above, since the
    // positions of the definitions are worked out from them.
    for (const Table& t : {Table{"Plain", 6, 0, false}, Table{"Blobs", 3, 0, true}, Table{"Indexed", 4, 2, true}}) {
        SCOPED_TRACE(t.Name);
        std::vector<TPosition> positions = DataPositions(t.Name, t.Fields, all);
        for (const TPosition& p : IndexPositions(t.Name, t.Secondary, all)) positions.push_back(p);
        if (t.Blobs) {
            for (const TPosition& p : BlobPositions(t.Name, all)) positions.push_back(p);
        }
        Sweep(t.Name, positions, all);
    }
}

// The header checks that no repair stands behind, one case each: each
// damage fails the open with the error of its file.
TEST_F(DamagedTableTest, DamageOutsideTheDefinedValuesIsRefusedAtOpen) {
    Create("Indexed", IndexedTable(), {2, 4});
    AddRecords("Indexed", 2);
    const int64_t field2 = kDataHeaderSize + kDefinitionSize;  // Name VARCHAR(20)
    const int64_t field4 = kDataHeaderSize + kDefinitionSize * 3;  // Notes MEMO
    const int64_t index1 = 512 + kDefinitionSize;                // ByName
    struct Case {
        const char* What;
        std::string File;
        int64_t Offset;
        uint8_t Value;
        uint16_t Code;
    };
    // Offsets into a definition are added to its base; the others count from the start of the
    // file. Indexed has two slots and no counted record: a record count of 3 exceeds the slots,
    // while 1 fits them but finds empty trees. The count takes bytes 41 to 44, lowest first, so
    // 0x80 in byte 44 makes it negative. Index position 5 is unused, as there are only two
    // secondary indexes.
    const std::vector<Case> cases = {
        {"a type no table has", "Indexed.dat", field2 + 164, 13, vorkelcn::VORKEL_BADSIGNATURE},
        {"a MEMO of an unknown subtype", "Indexed.dat", field4 + 165, 23, vorkelcn::VORKEL_BADSIGNATURE},
        {"a date with a subtype", "Indexed.dat", field2 + kDefinitionSize + 165, 29,
         vorkelcn::VORKEL_BADSIGNATURE},
        {"a letter case beyond upper case", "Indexed.dat", field2 + 175, 3, vorkelcn::VORKEL_BADSIGNATURE},
        {"a compression level beyond 9", "Indexed.dat", field4 + 479, 10, vorkelcn::VORKEL_BADSIGNATURE},
        {"an unknown key compression", "Indexed.idx", index1 + 129, 4, vorkelcn::VORKEL_BADSIGNATURE},
        {"more key fields than a definition holds", "Indexed.idx", index1 + 130, 200, vorkelcn::VORKEL_BADSIGNATURE},
        {"a key field count other than the fields listed", "Indexed.idx", index1 + 130, 2,
         vorkelcn::VORKEL_HEADERCORRUPT},
        {"a tree at an unused position", "Indexed.idx", 34 + 4 * 5, 1, vorkelcn::VORKEL_HEADERCORRUPT},
        {"more pages than the file holds", "Indexed.idx", 29, 9, vorkelcn::VORKEL_HEADERCORRUPT},
        {"more blocks than the file holds", "Indexed.blb", 29, 9, vorkelcn::VORKEL_HEADERCORRUPT},
        {"no BLOB field count", "Indexed.dat", 49, 0, vorkelcn::VORKEL_HEADERCORRUPT},
        {"a date that is no number", "Indexed.dat", 70, 0xFF, vorkelcn::VORKEL_BADSIGNATURE},
        {"more records than slots", "Indexed.dat", 41, 3, vorkelcn::VORKEL_HEADERCORRUPT},
        {"a negative record count", "Indexed.dat", 44, 0x80, vorkelcn::VORKEL_HEADERCORRUPT},
        {"records that no tree holds", "Indexed.dat", 41, 1, vorkelcn::VORKEL_HEADERCORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string pristine = os_test::ReadBytes(Path(c.File));
        std::string bytes = pristine;
        bytes[static_cast<std::size_t>(c.Offset)] = static_cast<char>(c.Value);
        os_test::WriteBytes(Path(c.File), bytes);
        // The table is closed inside the action, so a case that opens against expectation does not
        // leave it open for the next one.
        EXPECT_EQ(table_test::ErrorCodeOf([&] { S().Close(S().Open("Indexed")); }), c.Code);
        os_test::WriteBytes(Path(c.File), pristine);
    }
    // With all bytes restored the table must open again, which shows that the refused opens left
    // nothing behind that blocks it.
    S().Close(S().Open("Indexed"));
}

// A FIFO, a folder or a device under a table file's name fails the open at
// once instead of waiting for a writer that never comes.
TEST_F(DamagedTableTest, TableFileThatIsNoRegularFileFailsAtOnce) {
    // The three names cover a pipe, a folder and a character device reached through a symbolic
    // link. Opening a pipe for reading can block until a writer appears, which is why each open
    // below gets a time limit.
    ASSERT_EQ(mkfifo(Path("Pipe.dat").c_str(), 0666), 0);
    std::filesystem::create_directory(Path("Folder.dat"));
    std::filesystem::create_symlink("/dev/zero", Path("Device.dat"));
    const struct {
        const char* Name;
        uint16_t Code;
    } cases[] = {{"Pipe", vorkelcn::VORKEL_OSENODEV},
                 {"Folder", vorkelcn::VORKEL_OSENOENT},
                 {"Device", vorkelcn::VORKEL_OSENODEV}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The open runs in a child process, so one that hangs can be ended from outside without
        // stopping the test program.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const uint16_t code = table_test::ErrorCodeOf([&] { S().Close(S().Open(c.Name)); });
            // An exit status carries only 8 bits, so the engine code is sent less 11000, and 0
            // means that the open succeeded. _exit leaves the child at once, without running the
            // exit handlers it inherited from the test program.
            _exit(code == 0 ? 0 : code - 11000);
        }
        int status = 0;
        bool ended = false;
        // Polls up to 1000 times with 10 ms between, about 10 seconds. With WNOHANG, waitpid
        // returns 0 while the child runs and its pid once it has ended.
        for (int waited = 0; waited < 1000 && !ended; ++waited) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) usleep(10000);
        }
        if (!ended) {
            // A child that still waits is killed and then collected before the assertion below can
            // leave the test, so neither a blocked process nor a zombie remains.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(ended) << "the open waited";
        // The exit status has a meaning only after a normal exit, so a child ended by a signal
        // fails here before its code is compared.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.Code - 11000);
    }
}

}  // namespace
