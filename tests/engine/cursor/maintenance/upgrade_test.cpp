// Upgrade of tables in the older formats 0 to 5. The old files are written
// here byte by byte in the old layouts: a data header of 127 bytes, field
// definitions of 265 (0-2) or 768 (3-5) bytes, records, an index header of
// 2,560 or 4,096 bytes and a BLOB file whose references before version 5 are
// byte offsets; encrypted tables are scrambled with the old seed pairs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/cursor/maintenance/table_upgrade.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/text/literal_text.h"
#include "tests/engine/cursor/maintenance/maintenance_test_support.h"

namespace {

using namespace maintenance_test;
using vorkelcn::TVORKELFieldDefinition;

// One column as its old field definition stores it. Members are in the order the brace lists use,
// so {"Price", dtBcd, 0, 0, 2} means subtype 0, length 0 and scale 2.
struct TOldColumn {
    std::string Name;
    uint8_t Type = 0;
    uint8_t SubType = 0;
    uint8_t Length = 0;
    uint8_t Scale = 0;
    // Goes into the definition as a length-prefixed text; an empty text leaves only a zero length
    // byte.
    std::string Default = {};
};

// One old row: per column either a value image (already in the old form)
// or empty for NULL; a BLOB column holds the value's bytes.
struct TOldRow {
    // Written at byte 5 of the record, apart from the record number at byte 1. StandardTable uses
    // 5 to 8 for records 1 to 4, so the two cannot be confused.
    int32_t ID = 0;
    // Needs one entry per column in column order, because WriteOldTable indexes it without a
    // check. An AUTOINC entry must hold 4 bytes, as that column has no null flag and is copied
    // unconditionally.
    std::vector<std::string> Values;
    bool Deleted = false;
};

// The whole description WriteOldTable turns into files. Some members take effect only from a
// certain version: NoPrimary from 3, the text fields and text parameters in 5 alone.
struct TOldTable {
    uint8_t Version = 0;
    bool Encrypted = false;
    std::string Password;
    std::vector<TOldColumn> Columns;
    std::vector<TOldRow> Rows;
    uint32_t BlockSize = 60;  // deliberately not a multiple of 8
    bool NoPrimary = false;
    // One-based field numbers, so {2} names the second column.
    std::vector<uint16_t> TextFields;
    // Version 5's own full-text parameters, written to a page chain when
    // there are stop words.
    std::vector<std::string> StopWords;
    // Both sets are 32-byte images and reach the file only together with at least one stop word.
    // They must stay 32 bytes long, since the writer stores that length as a fixed number.
    std::string SpaceChars = std::string(32, '\0');
    std::string IncludeChars = std::string(32, '\0');
};

// The Put helpers overwrite bytes in place and do not grow the string, so the caller sizes the
// buffer first.
void PutU16(std::string& Bytes, std::size_t At, uint16_t Value) {
    platform::WriteLE<uint16_t>(Bytes.data(), At, Value);
}
void PutI32(std::string& Bytes, std::size_t At, int32_t Value) { platform::WriteLE<int32_t>(Bytes.data(), At, Value); }
// Length byte first, then the characters without a terminator. What follows keeps its old content,
// here the zeros the buffer was created with.
void PutShort(std::string& Bytes, std::size_t At, const std::string& Text) {
    Bytes[At] = static_cast<char>(Text.size());
    std::memcpy(Bytes.data() + At + 1, Text.data(), Text.size());
}
// Enciphers in place, so a region must be complete before it is scrambled. Each call starts from
// the same seed pair, so regions scrambled by separate calls must be kept separate: joining two of
// them into one call changes the bytes.
void Scramble(std::string& Bytes, std::size_t At, std::size_t Count, bool Header) {
    vorkellb::ScrambleBytes(Bytes.data() + At, static_cast<uint16_t>(Count),
                            Header ? OldHeaderSeedLow : OldBodySeedLow, Header ? OldHeaderSeedHigh : OldBodySeedHigh);
}

// The size a column's value takes in an old record, without the null flag.
std::size_t OldValueSize(const TOldTable& Table, const TOldColumn& Column) {
    // From version 4 on the slot is 8 bytes wide, but WriteOldTable fills only the first 4 with
    // the block reference; the rest stays zero.
    if (Column.Type == vorkelcn::dtBlob) return Table.Version >= 4 ? 8 : 4;
    // The old price is a plain 64-bit integer. Version 5 goes on to the general rule below,
    // because it already stores the 34-byte BCD image.
    if (Column.Type == vorkelcn::dtBcd && Table.Version < 5) return 8;
    // The remaining types take the size the engine itself computes from type, subtype and length,
    // so the images in TOldRow have to fit these sizes.
    TVORKELFieldDefinition field;
    field.DataType = Column.Type;
    field.SubType = Column.SubType;
    field.Length = Column.Length;
    vorkelen::SetFieldDataSize(field);
    return field.DataSize;
}

// Both the record layout and the row writer ask this. An AUTOINC column has no null flag in an old
// record, so the two must agree or every later column shifts by one byte.
bool IsAutoInc(const TOldColumn& Column) {
    return Column.Type == vorkelcn::dtInteger && Column.SubType == vorkelcn::stAutoInc;
}

// Declared ahead because WriteOldTable uses it for the lengths in the parameter pages.
std::string IntImage(int32_t Value);

// Replaces the whole file, which also lets the tests read a written file, damage its bytes and put
// it back.
void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream file(Path, std::ios::binary | std::ios::trunc);
    file.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// Writes T.dat, T.idx and (with a BLOB column) T.blb of the old version.
void WriteOldTable(const std::string& Directory, const TOldTable& Table) {
    // Version 3 is where the layout widens: 768-byte field definitions, 120-byte index definitions
    // and a 4,096-byte index header.
    const bool wide = Table.Version >= 3;
    const std::size_t fieldSize = wide ? 768 : 265;
    // In the wide definition the record offset and the default text sit two bytes later, at 90 and
    // 196 instead of 88 and 194.
    const std::size_t shift = wide ? 2 : 0;
    std::vector<uint16_t> offsets;
    // A record opens with 9 bytes: the deleted flag (1), the record number (4) and the record ID
    // (4). With a 4-byte INTEGER first, column one starts at 9 and column two at 9 + 1 + 4 = 14.
    std::size_t recordLength = 9;
    uint16_t blobFields = 0;
    for (const TOldColumn& column : Table.Columns) {
        // The offset points at the null flag, with the value one byte after it; for an AUTOINC
        // column it points at the value itself.
        offsets.push_back(static_cast<uint16_t>(recordLength));
        recordLength += OldValueSize(Table, column) + (IsAutoInc(column) ? 0 : 1);
        if (column.Type == vorkelcn::dtBlob) ++blobFields;
    }
    const auto count = static_cast<uint16_t>(Table.Columns.size());
    // The zero fill carries meaning: a null flag left at 0 is NULL and a deleted flag left at 0 is
    // a live record. The full size is reserved here, so later writes land inside the buffer.
    std::string data(127 + fieldSize * count + recordLength * Table.Rows.size(), '\0');
    PutI32(data, 0, 7);
    PutI32(data, 4, static_cast<int32_t>(Table.BlockSize));
    // The tests read and patch this byte: the upgrade turns it into 6, and one test sets it to 7
    // to imitate a newer table.
    data[8] = static_cast<char>(Table.Version);
    // Byte 13 holds one more than the number of record slots and byte 17 the slots themselves,
    // deleted ones included. The four standard rows give 5 and 4.
    PutI32(data, 13, static_cast<int32_t>(Table.Rows.size() + 1));
    PutI32(data, 17, static_cast<int32_t>(Table.Rows.size()));
    PutU16(data, 21, static_cast<uint16_t>(recordLength));
    PutU16(data, 23, count);
    PutU16(data, 25, blobFields);
    PutShort(data, 35, "old table");
    // Only two stretches of the header are enciphered, both with the header seeds: 35 to 85 for
    // the description and 87 to 102 for the password. The flag at 86 between them stays plain, as
    // do the version and the counts. The password has room for 15 characters after its length
    // byte.
    if (Table.Encrypted) {
        Scramble(data, 35, 51, true);
        data[86] = 1;
        PutShort(data, 87, Table.Password);
        Scramble(data, 87, 16, true);
    }
    PutU16(data, 107, 3);
    PutU16(data, 109, 1);
    for (uint16_t i = 0; i < count; ++i) {
        const TOldColumn& column = Table.Columns[i];
        const std::size_t at = 127 + fieldSize * i;
        // Field numbers count from one, while the loop and the offsets count from zero.
        PutU16(data, at, static_cast<uint16_t>(i + 1));
        PutShort(data, at + 2, column.Name);
        data[at + 84] = static_cast<char>(column.Type);
        data[at + 85] = static_cast<char>(column.SubType);
        data[at + 86] = static_cast<char>(column.Length);
        data[at + 87] = static_cast<char>(column.Scale);
        if (wide) data[at + 89] = static_cast<char>(column.Scale);
        PutU16(data, at + 88 + shift, offsets[i]);
        PutShort(data, at + 194 + shift, column.Default);
        // Has to come last for this field, and covers exactly one definition, so each definition
        // is enciphered on its own with the body seeds.
        if (Table.Encrypted) Scramble(data, at, fieldSize, false);
    }
    // BLOB blocks: each value a chain, the first block after the header.
    std::string blob(512, '\0');
    // Counts across all rows and columns, so block numbers are unique in the file and start at 1.
    int32_t blocks = 0;
    // Each block gives 18 bytes to its header. With blocks of 60 bytes 42 remain, so the 100-byte
    // note takes 42 + 42 + 16 bytes in three blocks.
    const std::size_t room = Table.BlockSize - 18;
    // Block 2 of a table with 60-byte blocks is referred to as 512 + 1 * 60 = 572 before version 5
    // and simply as 2 in version 5. Zero is left free to mean "no block" in both forms.
    auto reference = [&](int32_t Block) {
        return Table.Version < 5 ? static_cast<int32_t>(512 + (Block - 1) * Table.BlockSize) : Block;
    };
    for (std::size_t r = 0; r < Table.Rows.size(); ++r) {
        const TOldRow& row = Table.Rows[r];
        // Records follow the field definitions without a gap, in the order of Rows; deleted rows
        // take a slot like the others.
        const std::size_t at = 127 + fieldSize * count + recordLength * r;
        data[at] = row.Deleted ? 1 : 0;
        PutI32(data, at + 1, static_cast<int32_t>(r + 1));
        PutI32(data, at + 5, row.ID);
        for (uint16_t i = 0; i < count; ++i) {
            const TOldColumn& column = Table.Columns[i];
            const std::string& value = row.Values[i];
            // No flag to set and no NULL to express: the four bytes go straight to the column's
            // offset.
            if (IsAutoInc(column)) {
                std::memcpy(data.data() + at + offsets[i], value.data(), 4);
                continue;
            }
            // Leaves flag and value zero. As an empty string stands for NULL, a BLOB that is
            // present but has no bytes cannot be described here, and the loop below starts with at
            // least one byte to write.
            if (value.empty()) continue;
            data[at + offsets[i]] = 1;
            if (column.Type != vorkelcn::dtBlob) {
                // Copies the image at its own length, so one longer than OldValueSize would run
                // into the next column or past the buffer.
                std::memcpy(data.data() + at + offsets[i] + 1, value.data(), value.size());
                continue;
            }
            // Blocks of one value are written one after the other, so the chain runs from this
            // number upwards without gaps.
            const int32_t first = blocks + 1;
            std::size_t done = 0;
            do {
                const std::size_t part = std::min(room, value.size() - done);
                const int32_t number = ++blocks;
                std::string block(Table.BlockSize, '\0');
                // Link to the previous block, then to the next; zero marks either end. The next
                // block's reference can be written before that block exists because its number is
                // known to be one higher.
                PutI32(block, 0, number == first ? 0 : reference(number - 1));
                PutI32(block, 4, done + part < value.size() ? reference(number + 1) : 0);
                PutU16(block, 8, static_cast<uint16_t>(part));
                // The size of the whole value is repeated in each block of the chain, while byte 8
                // has only this block's part.
                PutI32(block, 14, static_cast<int32_t>(value.size()));
                std::memcpy(block.data() + 18, value.data() + done, part);
                // Header and content are enciphered as two separate runs, each from the start of
                // the seeds. One run over the whole block would give other bytes from byte 18 on.
                if (Table.Encrypted) {
                    Scramble(block, 0, 18, false);
                    Scramble(block, 18, block.size() - 18, false);
                }
                blob += block;
                done += part;
            } while (done < value.size());
            PutI32(data, at + offsets[i] + 1, reference(first));
        }
        // Waits until the BLOB references are in, since the record is enciphered as a whole.
        if (Table.Encrypted) Scramble(data, at, recordLength, false);
    }
    WriteFile(Directory + "/T.dat", data);
    // The header at the front of the buffer is finished only now, when the number of blocks is
    // known. Byte 29 takes the reference just past the last block: for the four standard blocks
    // 512 + 4 * 60 = 752, or 5 in version 5.
    if (blobFields > 0) {
        PutI32(blob, 29, reference(blocks + 1));
        if (Table.Encrypted) Scramble(blob, 0, 512, false);
        WriteFile(Directory + "/T.blb", blob);
    }
    // Index header: the primary on the first column, one secondary on the
    // second.
    const std::size_t headerSize = wide ? 4096 : 2560;
    const std::size_t definitionSize = wide ? 120 : 76;
    std::string index(headerSize, '\0');
    index[13] = 1;
    // Definitions sit at 14 and then one definition size further, and each has a single key field,
    // so a table needs at least two columns. No key pages are written: the ordered reads after an
    // upgrade depend on keys built from the records.
    for (uint8_t position = 0; position < 2; ++position) {
        const std::size_t at = 14 + definitionSize * position;
        PutShort(index, at, position == 0 ? "" : "BySecond");
        index[at + (wide ? 35 : 34)] = position == 0 ? 1 : 0;
        index[at + (wide ? 37 : 35)] = 1;
        PutU16(index, at + (wide ? 54 : 36), static_cast<uint16_t>(position + 1));
    }
    if (wide && Table.NoPrimary) index[3978] = 1;
    // The number of text fields is at 3891 and the field numbers follow from 3908, two bytes each.
    if (Table.Version == 5) {
        PutU16(index, 3891, static_cast<uint16_t>(Table.TextFields.size()));
        for (std::size_t k = 0; k < Table.TextFields.size(); ++k) PutU16(index, 3908 + 2 * k, Table.TextFields[k]);
    }
    // The parameter pages follow the header: 4,096 bytes each, the next
    // page number at byte 7, a 13-byte header, and no value split across
    // pages.
    if (Table.Version == 5 && !Table.StopWords.empty()) {
        constexpr std::size_t page = 4096;
        constexpr std::size_t header = 13;
        std::vector<std::string> pages(1, std::string(page, '\0'));
        std::size_t offset = 0;
        // Appends one value, opening a new page when it does not fit into the 4,083 bytes left
        // after the page header. The link must be set before emplace_back, while back() is still
        // the old page; pages.size() + 1 is then the one-based number of the page about to be
        // added.
        auto put = [&](const std::string& Bytes) {
            if (offset + Bytes.size() > page - header) {
                PutI32(pages.back(), 7, static_cast<int32_t>(pages.size() + 1));
                pages.emplace_back(page, '\0');
                offset = 0;
            }
            std::memcpy(pages.back().data() + header + offset, Bytes.data(), Bytes.size());
            offset += Bytes.size();
        };
        // The chain holds the number of words, then a length and the text for each word, then both
        // character sets with their lengths. Page breaks fall between these pieces, even between a
        // length and its text.
        put(IntImage(static_cast<int32_t>(Table.StopWords.size())));
        for (const std::string& word : Table.StopWords) {
            put(IntImage(static_cast<int32_t>(word.size())));
            put(word);
        }
        for (const std::string* set : {&Table.SpaceChars, &Table.IncludeChars}) {
            put(IntImage(32));
            put(*set);
        }
        // Number of the first parameter page. It stays 0 in a table without stop words, which
        // therefore has no parameter chain.
        PutI32(index, 3950, 1);
        // Each page is enciphered on its own and appended, so page n begins at 4,096 * n, page 1
        // directly after the header.
        for (std::string& bytes : pages) {
            if (Table.Encrypted) Scramble(bytes, 0, page, false);
            index += bytes;
        }
    }
    // Comes after the page number has been stored, and covers the header alone because the pages
    // are already enciphered.
    if (Table.Encrypted) Scramble(index, 0, headerSize, false);
    WriteFile(Directory + "/T.idx", index);
}

std::string IntImage(int32_t Value) {
    std::string bytes(4, '\0');
    platform::WriteLE<int32_t>(bytes.data(), 0, Value);
    return bytes;
}
// Pads with zeros up to Size, so the text must not be longer than Size; one byte more than the
// column length leaves room for the terminator.
std::string TextImage(const std::string& Text, std::size_t Size) {
    std::string bytes(Size, '\0');
    std::memcpy(bytes.data(), Text.data(), Text.size());
    return bytes;
}
// Takes the number exactly as stored, with no scaling: 12342 is the stored form that Listing shows
// as 12.34 after the upgrade.
std::string LegacyBcd(int64_t Value) {
    std::string bytes(8, '\0');
    platform::WriteLE<int64_t>(bytes.data(), 0, Value);
    return bytes;
}

// The standard old table: ID INTEGER, Name VARCHAR(20), Seq AUTOINC,
// Price BCD(2) (12.34 and NULL), Notes MEMO (one short, one long over three
// blocks, one NULL), and a deleted row that does not come over.
TOldTable StandardTable(uint8_t Version) {
    TOldTable table;
    table.Version = Version;
    table.Columns = {{"ID", vorkelcn::dtInteger},
                     {"Name", vorkelcn::dtString, 0, 20},
                     {"Seq", vorkelcn::dtInteger, vorkelcn::stAutoInc},
                     {"Price", vorkelcn::dtBcd, 0, 0, 2},
                     {"Notes", vorkelcn::dtBlob, vorkelcn::stMemo}};
    // Version 5 gets its BCD image by decoding the same legacy number, so both forms describe one
    // price and a single expected listing serves every version.
    const std::string price = Version < 5 ? LegacyBcd(12342) : [] {
        std::string bcd(34, '\0');
        vorkellb::CurrencyToBcd(2, bcd.data(), vorkellb::DecodeLegacyBcdToCurrency(12342));
        return bcd;
    }();
    table.Rows.push_back({5, {IntImage(1), TextImage("alpha", 21), IntImage(11), price, "short note"}});
    table.Rows.push_back({6, {IntImage(2), TextImage("beta", 21), IntImage(12), "", std::string(100, 'n')}});
    // Sits between live rows on purpose of position: record 3 is missing from the listing, and
    // record 4 shows whether the numbers behind it have moved.
    table.Rows.push_back({7, {IntImage(3), TextImage("gone", 21), IntImage(13), "", ""}, true});
    table.Rows.push_back({8, {IntImage(4), TextImage("gamma", 21), IntImage(14), "", ""}});
    return table;
}

class UpgradeTest : public cursor_test::CursorTest {
protected:
    // Upgrades T and returns the log lines.
    std::vector<std::string> Upgrade(TVORKELCursor* Cursor = nullptr) {
        // The cursor is freed at the end even when the caller passed it in, so the caller must not
        // touch it afterwards. An exception from the upgrade would skip the Free, which is why
        // tests expecting an error call UpgradeTable directly.
        TVORKELCursor& cursor = Cursor != nullptr ? *Cursor : NewCursor("T", true);
        std::vector<std::string> lines;
        cursor.OnLog = [&](const std::string& Line) { lines.push_back(Line); };
        cursor.UpgradeTable(false, false);
        Free(cursor);
        return lines;
    }

    // "ID Name Seq Price Notes-size" per record in primary order.
    std::vector<std::string> Listing() {
        TVORKELCursor& cursor = Open("T", true);
        std::vector<std::string> lines;
        // One buffer serves every record, so whatever a row needs is copied into its line before
        // the next read.
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            bool blank = false;
            int32_t id = 0;
            int32_t seq = 0;
            std::array<char, 21> name{};
            std::array<uint8_t, 34> bcd{};
            cursor.GetField(1, buffer.data(), &id, blank);
            cursor.GetField(2, buffer.data(), name.data(), blank);
            cursor.GetField(3, buffer.data(), &seq, blank);
            cursor.GetField(4, buffer.data(), bcd.data(), blank);
            // Must be built before field 5 is read: both use the same blank variable, and the next
            // GetField replaces the price's NULL state with that of the notes.
            const std::string price =
                blank ? "NULL" : vorkellb::EngineCurrToStr(vorkellb::BcdToCurrency(bcd.data()));
            int32_t size = 0;
            std::string notes;
            cursor.GetField(5, buffer.data(), &size, blank);
            if (!blank) {
                // OpenBlob sets the size that the text buffer is given, and FreeBlob pairs with it
                // before the next record is read into the same buffer.
                cursor.OpenBlob(5, buffer.data(), 1, false, false, size);
                notes.resize(static_cast<std::size_t>(size));
                int32_t actual = 0;
                if (size > 0) cursor.GetBlob(5, buffer.data(), 0, notes.data(), size, actual, false);
                cursor.FreeBlob(5, buffer.data(), false, false);
            }
            // Shows at most ten characters of the note and its full length, so the 100-byte memo
            // reads "nnnnnnnnnn/100" and a lost block would show in the number.
            lines.push_back(std::to_string(id) + " " + name.data() + " " + std::to_string(seq) + " " + price +
                            " " + (blank ? "NULL" : notes.substr(0, 10) + "/" + std::to_string(notes.size())));
        }
        Free(cursor);
        return lines;
    }

    // The physical record number of each record in primary order.
    std::vector<int32_t> Slots() {
        // Tells kept slots from closed-up ones, which Listing cannot: its rows would look the same
        // if record 4 had moved to slot 3.
        TVORKELCursor& cursor = Open("T", true);
        std::vector<int32_t> numbers;
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) numbers.push_back(TVORKELCursor::GetRecordNo(buffer.data()));
        Free(cursor);
        return numbers;
    }

    // Calls RepairTable with the first flag set and passes on its result. The test that recovers
    // deleted records clears that flag and sets the last one instead.
    bool Verifies() {
        TVORKELCursor& cursor = NewCursor("T", true);
        const bool result = cursor.RepairTable(true, false, false, false, false, false);
        Free(cursor);
        return result;
    }
};

// ID 3 is absent because its row is deleted.
const std::vector<std::string> kExpectedRows = {"1 alpha 11 12.34 short note/10", "2 beta 12 NULL nnnnnnnnnn/100",
                                                "4 gamma 14 NULL NULL"};

TEST_F(UpgradeTest, EveryOldVersionPlainAndEncryptedUpgradesAndVerifies) {
    for (uint8_t version = 0; version <= 5; ++version) {
        for (bool encrypted : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) + (encrypted ? " encrypted" : " plain"));
            // Clears the T files of the previous round, the .dup, .iup and .bup copies included; a
            // leftover copy could otherwise satisfy the checks for this round.
            for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
                if (entry.path().stem() == "T") std::filesystem::remove(entry.path());
            }
            TOldTable table = StandardTable(version);
            table.Encrypted = encrypted;
            table.Password = "Kagi9";
            WriteOldTable(Dir(), table);
            // Taken before the upgrade, to be compared byte for byte with T.dup afterwards.
            const std::string oldData = tables_test::ReadBytes(Path("T.dat"));
            if (encrypted) S().Session().AddPassword("Kagi9");

            TVORKELCursor& before = NewCursor("T", true);
            // An ordinary open refuses the old format, even with the right password already in the
            // session.
            EXPECT_EQ(ErrorCodeOf([&] { before.OpenCursor(false, false); }), vorkelcn::VORKEL_OLDVERSION);
            Free(before);

            const std::vector<std::string> lines = Upgrade();
            ASSERT_GE(lines.size(), 2u);
            // rfind with position 0 is a test for a prefix; the rest of the line, the time,
            // differs from run to run.
            EXPECT_EQ(lines.front().rfind("Upgrade of table T to version 4.00 started at ", 0), 0u);
            EXPECT_EQ(lines.back().rfind("Upgrade of table T to version 4.00 completed at ", 0), 0u);
            // Three of the four slots: the deleted row is not counted.
            EXPECT_NE(std::find(lines.begin(), lines.end(), "3 records of T upgraded to latest table version 4.00"),
                      lines.end());
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "Field definitions of T upgraded to latest table version 4.00"),
                      lines.end());
            // One block for the short note and three for the 100-byte one.
            EXPECT_NE(std::find(lines.begin(), lines.end(), "4 BLOB blocks of T upgraded to latest table version 4.00"),
                      lines.end());
            EXPECT_EQ(Listing(), kExpectedRows);
            EXPECT_TRUE(Verifies());
            EXPECT_EQ(tables_test::ReadBytes(Path("T.dup")), oldData);
            EXPECT_TRUE(std::filesystem::exists(Path("T.iup")));
            EXPECT_TRUE(std::filesystem::exists(Path("T.bup")));
            // The stored version number is 6, although the log calls the format 4.00.
            EXPECT_EQ(static_cast<uint8_t>(tables_test::ReadBytes(Path("T.dat"))[8]), 6);
            if (!encrypted) {
                // The other two headers are enciphered with the table.
                EXPECT_EQ(static_cast<uint8_t>(tables_test::ReadBytes(Path("T.idx"))[8]), 6);
                EXPECT_EQ(static_cast<uint8_t>(tables_test::ReadBytes(Path("T.blb"))[8]), 6);
            }
            TVORKELCursor& after = Open("T", true);
            after.SetIndexPos(1);
            EXPECT_EQ(after.GetIndexName(), "BySecond");
            vorkelcn::TVORKELDataHeader header;
            std::string password;
            after.GetDataHeader(header, password);
            EXPECT_EQ(header.Encrypted, encrypted);
            // The old block size of 60 cannot be carried over as it is.
            EXPECT_EQ(header.BlobBlockSize % 8, 0);
            Free(after);
            if (encrypted) S().Session().DeleteAllPasswords();
        }
    }
}

// Deleted records keep their slots through the upgrade, and the live ones
// their numbers: a repair that recovers deleted records brings them back
// with their values whole (their BLOBs empty, as a delete leaves them).
TEST_F(UpgradeTest, DeletedRecordsKeepTheirSlotsAndCanBeRecovered) {
    for (uint8_t version = 0; version <= 5; ++version) {
        // Versions 1, 3 and 5 run encrypted and 0, 2 and 4 plain, which covers both forms without
        // doubling the rounds.
        const bool encrypted = version % 2 == 1;
        SCOPED_TRACE("version " + std::to_string(version) + (encrypted ? " encrypted" : " plain"));
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            if (entry.path().stem() == "T") std::filesystem::remove(entry.path());
        }
        TOldTable table = StandardTable(version);
        table.Encrypted = encrypted;
        table.Password = "Kagi7";
        // Gives the deleted row a price, copied from row one so that it has the right form for the
        // version. It must reappear as 12.34 when the record is recovered.
        table.Rows[2].Values[3] = table.Rows[0].Values[3];
        // A deleted row behind the last live one, this time with a memo: its slot must survive at
        // the end of the file, and its note must read NULL after recovery.
        table.Rows.push_back({9, {IntImage(5), TextImage("late", 21), IntImage(15), "", "memo of a deleted row"}, true});
        WriteOldTable(Dir(), table);
        if (encrypted) S().Session().AddPassword("Kagi7");
        Upgrade();
        EXPECT_EQ(Listing(), kExpectedRows);
        // Slot 3 remains a gap and record 4 is not moved into it.
        EXPECT_EQ(Slots(), (std::vector<int32_t>{1, 2, 4}));
        EXPECT_TRUE(Verifies());

        TVORKELCursor& repair = NewCursor("T", true);
        repair.RepairTable(false, false, false, false, false, true);
        Free(repair);
        EXPECT_EQ(Listing(), (std::vector<std::string>{"1 alpha 11 12.34 short note/10",
                                                       "2 beta 12 NULL nnnnnnnnnn/100", "3 gone 13 12.34 NULL",
                                                       "4 gamma 14 NULL NULL", "5 late 15 NULL NULL"}));
        EXPECT_EQ(Slots(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
        EXPECT_TRUE(Verifies());
        if (encrypted) S().Session().DeleteAllPasswords();
    }
}

TEST_F(UpgradeTest, ACurrentTableIsOnlyLoggedAndNotChanged) {
    TDefinition definition = MaintenanceDefinition();
    TVORKELCursor& create = NewCursor("T", true);
    tables_test::CreateThrough(create, definition);
    Free(create);
    const std::string data = tables_test::ReadBytes(Path("T.dat"));
    const std::string index = tables_test::ReadBytes(Path("T.idx"));
    EXPECT_EQ(Upgrade(), std::vector<std::string>{"T is already at the highest table version of 4.00, upgrade aborted"});
    EXPECT_EQ(tables_test::ReadBytes(Path("T.dat")), data);
    EXPECT_EQ(tables_test::ReadBytes(Path("T.idx")), index);
    // No copy of the old file means the upgrade stopped before its backup step.
    EXPECT_FALSE(std::filesystem::exists(Path("T.dup")));
}

TEST_F(UpgradeTest, ANewerTableIsLoggedAsHigher) {
    TOldTable table = StandardTable(5);
    WriteOldTable(Dir(), table);
    std::string data = tables_test::ReadBytes(Path("T.dat"));
    // One above the version an upgrade writes. Nothing else is altered, so the version byte alone
    // decides the outcome.
    data[8] = 7;
    WriteFile(Path("T.dat"), data);
    EXPECT_EQ(Upgrade(), std::vector<std::string>{"T is already at a higher table version then the current engine "
                                                  "version, upgrade aborted"});
    EXPECT_EQ(tables_test::ReadBytes(Path("T.dat")), data);
}

TEST_F(UpgradeTest, AReservedFieldNameGetsAnUnderscoreAndALogLine) {
    TOldTable table = StandardTable(3);
    table.Columns[1].Name = "RecordID";
    WriteOldTable(Dir(), table);
    const std::vector<std::string> lines = Upgrade();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Field name 'RecordID' is a reserved field name and has been changed to '_RecordID'"),
              lines.end());
    TVORKELCursor& cursor = Open("T", true);
    // Field definitions are numbered from one, so 2 is Columns[1].
    EXPECT_EQ(cursor.GetFieldDefinition(2)->FieldName, "_RecordID");
    Free(cursor);
}

TEST_F(UpgradeTest, OldDefaultValuesBecomeEngineTexts) {
    TOldTable table = StandardTable(4);
    table.Columns.push_back({"Stamp", vorkelcn::dtTimestamp, 0, 0, 0, "NOW"});
    table.Columns.push_back({"Day", vorkelcn::dtDate, 0, 0, 0, "DATE"});
    // Each added column needs an entry in each row, or WriteOldTable would read past the end of
    // Values. Empty entries are NULL, so the defaults are tested without any stored dates.
    for (TOldRow& row : table.Rows) {
        row.Values.push_back("");
        row.Values.push_back("");
    }
    WriteOldTable(Dir(), table);
    Upgrade();
    TVORKELCursor& cursor = Open("T", true);
    EXPECT_EQ(cursor.GetFieldDefinition(6)->Default, "CURRENT_TIMESTAMP");
    EXPECT_EQ(cursor.GetFieldDefinition(7)->Default, "CURRENT_DATE");
    Free(cursor);

    struct TCase {
        std::string Text;
        uint8_t Type;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {"", vorkelcn::dtDate, ""},
        {"abc", vorkelcn::dtString, "abc"},
        {"12", vorkelcn::dtInteger, "12"},
        {"TIME", vorkelcn::dtTime, "CURRENT_TIME"},
        {"DATE", vorkelcn::dtTimestamp, "CURRENT_DATE"},
        {"TIME", vorkelcn::dtTimestamp, "CURRENT_TIME"},
        {"1.5", vorkelcn::dtFloat, "1.5"},
        {"2.25", vorkelcn::dtBcd, "2.25"},
    };
    // Calls the conversion directly for further types. The keyword in the text picks the result,
    // not the column's type: DATE in a timestamp column becomes CURRENT_DATE. Ordinary values pass
    // through unchanged.
    for (const TCase& c : cases) {
        EXPECT_EQ(TVORKELCursor::ConvertOldDefaultValue(c.Text, c.Type), c.Expected) << c.Text;
    }
}

TEST_F(UpgradeTest, AVersionFiveTableKeepsItsTextFieldsAndNoPrimaryFlag) {
    TOldTable table = StandardTable(5);
    table.NoPrimary = true;
    table.TextFields = {2};
    WriteOldTable(Dir(), table);
    Upgrade();
    TVORKELCursor& cursor = Open("T", true);
    // The old no-primary flag comes back as the automatic primary index setting.
    EXPECT_TRUE(cursor.GetAutoPrimaryIndex());
    EXPECT_EQ(cursor.GetIndexDefinition(TextIndexPosition)->KeyFieldCount, 1);
    EXPECT_EQ(cursor.GetIndexDefinition(TextIndexPosition)->KeyFields[0], 2);
    Free(cursor);
    EXPECT_TRUE(Verifies());
}

// A version-5 table's own stop words and character sets come over, from
// a parameter chain of several pages, plain and encrypted; a chain that
// loops is a broken structure.
TEST_F(UpgradeTest, AVersionFiveTableKeepsItsTextParameters) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            if (entry.path().stem() == "T") std::filesystem::remove(entry.path());
        }
        TOldTable table = StandardTable(5);
        table.Encrypted = encrypted;
        table.Password = "Kagi5";
        table.TextFields = {2};
        // With their 4-byte lengths these words take 7,594 bytes including the count, more than
        // the 4,083 of one page, so the chain has two pages.
        for (int i = 0; i < 700; ++i) table.StopWords.push_back("word" + std::to_string(i));
        // Different bytes are set in the two sets, so an upgrade that swapped them would fail the
        // checks below.
        table.SpaceChars[4] = '\x01';
        table.IncludeChars[8] = '\x7f';
        WriteOldTable(Dir(), table);
        if (encrypted) S().Session().AddPassword("Kagi5");
        Upgrade();
        TVORKELCursor& cursor = Open("T", true);
        const auto& words = cursor.GetTextStopWords();
        ASSERT_EQ(words.Count(), 700);
        // The first word comes from the first page and the last word from the second.
        EXPECT_GE(words.IndexOf("word0"), 0);
        EXPECT_GE(words.IndexOf("word699"), 0);
        EXPECT_EQ(cursor.GetTextSpaceChars().Bytes[4], 0x01);
        EXPECT_EQ(cursor.GetTextIncludeChars().Bytes[8], 0x7f);
        Free(cursor);
        EXPECT_TRUE(Verifies());
    }
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
        if (entry.path().stem() == "T") std::filesystem::remove(entry.path());
    }
    TOldTable looping = StandardTable(5);
    // 1,200 words need four pages, so the second page is in the middle of the chain and its link
    // has to be followed. With 700 words the data would end on that page.
    for (int i = 0; i < 1200; ++i) looping.StopWords.push_back("word" + std::to_string(i));
    WriteOldTable(Dir(), looping);
    std::string index = tables_test::ReadBytes(Path("T.idx"));
    // Page 2 starts at 4,096 * 2, behind the header and page 1, and its link is at byte 7.
    PutI32(index, 4096 * 2 + 7, 1);  // the second page leads back to the first
    WriteFile(Path("T.idx"), index);
    TVORKELCursor& cursor = NewCursor("T", true);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.UpgradeTable(false, false); }), vorkelcn::VORKEL_BADSIGNATURE);
    Free(cursor);
}

// An old table's own character sets are kept whole, an empty one as well
// (creation would read an empty set as "the defaults").
TEST_F(UpgradeTest, AVersionFiveTableKeepsAnEmptyCharacterSet) {
    for (const bool emptySpace : {true, false}) {
        SCOPED_TRACE(emptySpace ? "no space characters" : "no include characters");
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            if (entry.path().stem() == "T") std::filesystem::remove(entry.path());
        }
        TOldTable table = StandardTable(5);
        table.TextFields = {2};
        // One stop word is enough to have the parameter pages, and with them the character sets,
        // written at all.
        table.StopWords = {"und"};
        // Exactly one set gets a bit and the other stays empty, so each round checks one empty and
        // one filled set.
        std::string& kept = emptySpace ? table.IncludeChars : table.SpaceChars;
        kept[6] = '\x21';
        WriteOldTable(Dir(), table);
        Upgrade();
        TVORKELCursor& cursor = Open("T", true);
        vorkellb::TVORKELCharSet expectedKept;
        expectedKept.Bytes[6] = 0x21;
        const vorkellb::TVORKELCharSet none;
        EXPECT_TRUE(cursor.GetTextSpaceChars() == (emptySpace ? none : expectedKept));
        EXPECT_TRUE(cursor.GetTextIncludeChars() == (emptySpace ? expectedKept : none));
        Free(cursor);
        EXPECT_TRUE(Verifies());
    }
}

TEST_F(UpgradeTest, AMissingPasswordRaisesBeforeAnythingIsWritten) {
    TOldTable table = StandardTable(2);
    table.Encrypted = true;
    table.Password = "Kagi9";
    WriteOldTable(Dir(), table);
    const std::string data = tables_test::ReadBytes(Path("T.dat"));
    TVORKELCursor& cursor = NewCursor("T", true);
    int asked = 0;
    // Answers true the first time without adding a password, and false the second time. The
    // upgrade must therefore ask again after a useless answer and give up after a refusal, which
    // makes two calls.
    S().Session().OnPassword = [&] { return ++asked < 2; };
    EXPECT_EQ(ErrorCodeOf([&] { cursor.UpgradeTable(false, false); }), vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(asked, 2);
    Free(cursor);
    // The handler refers to the local counter, so it is removed before the test ends.
    S().Session().OnPassword = nullptr;
    EXPECT_EQ(tables_test::ReadBytes(Path("T.dat")), data);
    EXPECT_FALSE(std::filesystem::exists(Path("T.dup")));
}

// Broken old structures are refused with 12036 and nothing changes: the
// old files stay and no temporary table is left behind.
TEST_F(UpgradeTest, BrokenOldStructuresRaiseBeforeWriting) {
    // A private directory of its own makes any temporary table left behind visible. Its name is
    // not T, so the clean-up between cases spares it.
    const std::string work = Path("work");
    std::filesystem::create_directory(work);
    S().Session().SetPrivateDirectory(work);
    struct TCase {
        std::string What;
        std::function<void(std::string& Data, std::string& Blob)> Break;
    };
    // The offsets fit a plain version 2 table: definitions of 265 bytes and byte offsets as BLOB
    // references. In the last case block 2, the first of the 100-byte note, names itself as its
    // successor: 512 + 60 = 572.
    const std::vector<TCase> cases = {
        {"short header", [](std::string& Data, std::string&) { Data.resize(100); }},
        {"record count past the file", [](std::string& Data, std::string&) { PutI32(Data, 13, 1000); }},
        {"field count past the file", [](std::string& Data, std::string&) { PutU16(Data, 23, 500); }},
        {"field offset past the record",
         [](std::string& Data, std::string&) { PutU16(Data, 127 + 88, 60000); }},
        {"looping BLOB chain",
         [](std::string&, std::string& Blob) { PutI32(Blob, 512 + 60 * 1 + 4, 512 + 60 * 1); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            if (entry.path().stem() == "T") std::filesystem::remove(entry.path());
        }
        WriteOldTable(Dir(), StandardTable(2));
        std::string data = tables_test::ReadBytes(Path("T.dat"));
        std::string blob = tables_test::ReadBytes(Path("T.blb"));
        c.Break(data, blob);
        WriteFile(Path("T.dat"), data);
        WriteFile(Path("T.blb"), blob);
        TVORKELCursor& cursor = NewCursor("T", true);
        EXPECT_EQ(ErrorCodeOf([&] { cursor.UpgradeTable(false, false); }), vorkelcn::VORKEL_BADSIGNATURE);
        Free(cursor);
        // The data is compared with the damaged bytes just written, not with the original table.
        EXPECT_EQ(tables_test::ReadBytes(Path("T.dat")), data);
        EXPECT_FALSE(std::filesystem::exists(Path("T.dup")));
        // Only the work database's lock file may be there.
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            if (entry.path().extension() != ".lck") ADD_FAILURE() << entry.path();
        }
    }
}

TEST_F(UpgradeTest, GuardsAndSteps) {
    WriteOldTable(Dir(), StandardTable(3));
    // Neither this cursor nor the read-only one opens the table. Their refusals must leave it
    // usable, since the third cursor upgrades the same files.
    TVORKELCursor& shared = NewCursor("T", false);
    EXPECT_EQ(ErrorCodeOf([&] { shared.UpgradeTable(false, false); }), vorkelcn::VORKEL_NEEDEXCLACCESS);
    TVORKELCursor& readOnly = NewCursor("T", true);
    readOnly.SetReadOnly(true);
    EXPECT_EQ(ErrorCodeOf([&] { readOnly.UpgradeTable(false, false); }), vorkelcn::VORKEL_OSEACCES);
    TVORKELCursor& cursor = NewCursor("T", true);
    std::vector<std::string> steps;
    cursor.OnSteppedProgress = [&](const std::string& Step, uint16_t Percent) {
        // Keeps only steps that report 100 percent, so a step that starts but does not finish is
        // missing from the list.
        if (Percent == 100) steps.push_back(Step);
    };
    // Frees the cursor as well; the steps stay valid because they were copied into the local list.
    Upgrade(&cursor);
    for (const char* step : {"Upgrading field definitions for T", "Upgrading records for T",
                             "Upgrading index definitions for T", "Upgrading BLOB blocks for T"}) {
        EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
    }
}

}  // namespace
