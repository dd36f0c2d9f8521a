// vorkel-probe commands of a table's files:
//   create DIR TABLE FIELDS [--primary F1;F2] [--index NAME:F1;F2[:unique][:nocase]]... [--password PW]
//       creates the table's files through the table manager with the
//       definitions table creation builds (the automatic primary index on
//       RecordID without --primary, "Sys Text" at position 31, index pages of
//       4,096 and BLOB blocks of 512 bytes); prints OK.
//   header DIR TABLE
//       the data header's fields, one "name value" per line (numbers in
//       decimal, digests as hexadecimal bytes, flags True or False).
// FIELDS is "Name:TYPE,Name:TYPE" with the SQL type names (BCD(p,s) for a
// DECIMAL field). An engine error prints "ERROR <code> <message>".
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/tree/expr_token.h"
#include "engine/expr/check/expr_type_rules.h"
#include "engine/storage/tables/data_file.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/tables/index_file.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/text.h"
#include "tests/tools/probe.h"

namespace {

using probe::Args;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

// Text split at Separator, outside parentheses.
std::vector<std::string> Split(std::string_view Text, char Separator) {
    std::vector<std::string> items;
    std::string item;
    int depth = 0;
    for (char c : Text) {
        if (c == Separator && depth == 0) {
            items.push_back(item);
            item.clear();
            continue;
        }
        // Parentheses stay in the item and only move the depth. In "A:BCD(10,2),B:DATE" the comma
        // before the 2 is met at depth 1 and kept, so the items are "A:BCD(10,2)" and "B:DATE".
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        item += c;
    }
    // An empty last item is dropped, while empty ones before it are kept: "a;;b" gives three
    // items, "a;" gives one and an empty text none.
    if (!item.empty()) items.push_back(item);
    return items;
}

// The fields as table creation defines them: numbered by position, each at
// the offset after the previous one's value and null flag.
std::vector<TVORKELFieldDefinition> ReadFields(const std::string& Text) {
    std::vector<TVORKELFieldDefinition> fields;
    uint16_t offset = vorkelcn::RecordPrefixSize;
    for (const std::string& item : Split(Text, ',')) {
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("field without a type: " + item);
        std::string type = item.substr(colon + 1);
        // The parser gets DECIMAL in place of BCD with the rest of the text kept, so "BCD(10,2)"
        // is parsed as "DECIMAL(10,2)". The three letters match in either case.
        if (vorkellb::CompareAnsiTextNoCase(type.substr(0, 3), "BCD") == 0) type = "DECIMAL" + type.substr(3);
        vorkellb::TVORKELExprParser parser;
        parser.SetExpression(type, 1, 1);
        parser.NextToken();
        vorkellb::TVORKELExprTree token(new vorkellb::TVORKELExprToken);
        if (!parser.ParseDataTypeExpression(token.get(), {}, true)) {
            throw std::invalid_argument("unknown field type: " + type);
        }
        TVORKELFieldDefinition field;
        // Numbers start at 1, taken from the size before this field is added. MakeIndex relies on
        // that, as it uses 0 for a name it has not found.
        field.FieldNum = static_cast<uint16_t>(fields.size() + 1);
        field.FieldName = platform::Utf8ToAnsi(item.substr(0, colon));
        field.DataType = token->DataType;
        field.SubType = token->SubType;
        const vorkellb::TVORKELExprToken* length = token->GetArgumentToken(1);
        const vorkellb::TVORKELExprToken* scale = token->GetArgumentToken(2);
        const uint8_t t = field.DataType;
        // The first argument becomes the length for string and byte types only. For "BCD(10,2)"
        // the 10 is not stored, and the 2 goes into Decimals below.
        if (length != nullptr && (t == vorkelcn::dtString || t == vorkelcn::dtBytes || t == vorkelcn::dtVarBytes)) {
            field.Length = static_cast<uint16_t>(vorkellb::DataTypeArgumentValue(*length));
        }
        if (scale != nullptr && t == vorkelcn::dtBcd) {
            field.Decimals = static_cast<uint8_t>(vorkellb::DataTypeArgumentValue(*scale));
        }
        // The size is worked out from the definition itself, so type and length must be set by
        // now, and the offset step below needs the resulting DataSize.
        vorkelen::SetFieldDataSize(field);
        vorkelen::SetFieldDataDecimals(field);
        field.Offset = offset;
        // The extra byte is the null flag: a field with DataSize 4 at offset 100 puts the next one
        // at 105.
        offset = static_cast<uint16_t>(offset + field.DataSize + 1);
        fields.push_back(field);
    }
    return fields;
}

// An index over "F1;F2" (field names, RecordID or RecordHash), its key size
// the key sizes plus their flag bytes, and 4 more when it is not unique.
TVORKELIndexDefinition MakeIndex(const std::string& Name, const std::string& KeyFields,
                                 const std::vector<TVORKELFieldDefinition>& Fields, bool Unique, bool NoCase) {
    TVORKELIndexDefinition index;
    index.IndexName = Name;
    index.KeyUnique = Unique;
    index.KeyCaseInsensitive = NoCase;
    int size = 0;
    for (const std::string& keyField : Split(KeyFields, ';')) {
        const std::string name = platform::Utf8ToAnsi(keyField);
        // Stays 0 until a name matches, which is what the check after the field search tests. The
        // two record names are compared first, so a user field called RecordID or RecordHash
        // cannot be reached here.
        int16_t number = 0;
        int keySize = 0;
        if (vorkellb::CompareAnsiTextNoCase(name, "RecordID") == 0) {
            number = vorkelcn::RecordIDFieldNum;
            keySize = 4;
        } else if (vorkellb::CompareAnsiTextNoCase(name, "RecordHash") == 0) {
            number = vorkelcn::RecordHashFieldNum;
            keySize = 16;
        } else {
            for (const TVORKELFieldDefinition& field : Fields) {
                if (vorkellb::CompareAnsiTextNoCase(field.FieldName, name) != 0) continue;
                number = static_cast<int16_t>(field.FieldNum);
                keySize = vorkelcn::KeySizeOfType(field.DataType, field.DataSize);
            }
            if (number == 0) throw std::invalid_argument("no such key field: " + keyField);
        }
        // Key fields keep the order of the text, which makes the first name the leading part of
        // the key.
        index.KeyFields[index.KeyFieldCount++] = number;
        size += keySize + 1;
    }
    // A unique index over RecordID has a key size of 4 + 1 = 5, and a non-unique one 5 + 4 = 9.
    // Over "RecordID;RecordHash" the sizes are 5 + 17 = 22 and 26.
    index.KeySize = static_cast<uint16_t>(size + (Unique ? 0 : 4));
    return index;
}

// "NAME:F1;F2[:unique][:nocase]"
TVORKELIndexDefinition ReadIndexOption(const std::string& Text, const std::vector<TVORKELFieldDefinition>& Fields) {
    const std::vector<std::string> parts = Split(Text, ':');
    // The name and the key list are both required. "ByName:" fails here too, because Split drops
    // the empty last item and leaves one part.
    if (parts.size() < 2) throw std::invalid_argument("bad index: " + Text);
    bool unique = false;
    bool noCase = false;
    // Options may come in either order and are matched exactly, in lower case. Any other word
    // throws instead of being passed over, so a misspelt option cannot quietly create a different
    // index.
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i] == "unique") unique = true;
        else if (parts[i] == "nocase") noCase = true;
        else throw std::invalid_argument("bad index option: " + parts[i]);
    }
    return MakeIndex(platform::Utf8ToAnsi(parts[0]), parts[1], Fields, unique, noCase);
}

// Reads all field and index texts before it opens a session, so a text that does not parse throws
// before any table file is created. The definitions then go to CreateTable by pointer through
// params, and OK is printed only once the new table has been closed again.
int CreateCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 3) {
        return probe::Fail(2, "usage: create DIR TABLE FIELDS [--primary F1;F2] [--index NAME:F1;F2[:unique][:nocase]] "
                              "[--password PW]");
    }
    vorkelen::GetEngineManager().Initialize("vorkel.lck");
    const std::vector<TVORKELFieldDefinition> fields = ReadFields(positional[2]);

    TVORKELIndexDefinition primary = vorkelen::MakeAutoPrimaryIndexDefinition();
    // A primary index given by option has no name, is unique and is case-sensitive. Being unique,
    // it gets no 4 extra bytes in its key size.
    if (const auto keys = probe::Option(args, "--primary")) primary = MakeIndex({}, *keys, fields, true, false);
    std::vector<TVORKELIndexDefinition> secondary;
    // The raw arguments are scanned because --index may be given several times and each one
    // counts. The bound leaves out a last --index with no value after it.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--index") secondary.push_back(ReadIndexOption(args[i + 1], fields));
    }
    TVORKELIndexDefinition text = vorkelen::MakeTextIndexDefinition();

    vorkelen::TVORKELTableCreateParams params;
    params.UserMajorVersion = 1;
    params.IndexPageSize = 4096;
    params.BlobBlockSize = 512;
    if (const auto password = probe::Option(args, "--password")) {
        // The password option alone turns encryption on; without it both settings keep their
        // defaults.
        params.Encrypted = true;
        params.Password = platform::Utf8ToAnsi(*password);
    }
    // params holds pointers to definitions that are not const, so the const list is copied first.
    // The copies, the primary, secondary and text definitions must all stay alive, and the vectors
    // must not grow, until CreateTable has returned.
    std::vector<TVORKELFieldDefinition> fieldCopies = fields;
    for (TVORKELFieldDefinition& field : fieldCopies) params.FieldDefinitions.push_back(&field);
    params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
    // Only the secondary indexes are counted, not the primary or the text index. Two --index
    // options give a count of 2 and fill positions 1 and 2, in the order of the command line.
    params.IndexCount = static_cast<uint8_t>(secondary.size());
    for (std::size_t i = 0; i < secondary.size(); ++i) params.IndexDefinitions[i + 1] = &secondary[i];
    params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;

    vorkelen::TVORKELSessionManager session(&vorkelen::GetEngineManager());
    vorkelen::TVORKELDatabaseManager* database =
        session.OpenDatabase({}, platform::Utf8ToAnsi(positional[0]), false, false, false);
    // Closes the database on every way out of the function, also when CreateTable throws. It is
    // declared after the session, so it is destroyed first and still has a live session to call.
    struct TDatabaseGuard {
        vorkelen::TVORKELSessionManager& Session;
        vorkelen::TVORKELDatabaseManager* Database;
        ~TDatabaseGuard() { Session.CloseDatabase(Database, false); }
    } guard{session, database};
    const std::string table = platform::Utf8ToAnsi(positional[1]);
    vorkelen::TVORKELDatabaseTableServices* created = database->CreateTable(table, false, params);
    // CreateTable hands back an open table, which is closed here before the guard closes its
    // database.
    database->CloseTable(created, false, false, false, false);
    probe::PrintLine("OK");
    return 0;
}

std::string Number(int64_t Value) { return std::to_string(Value); }

// Gives the shortest text that reads back as the same double, with a point whatever the locale.
// to_chars writes no terminating zero, so the end pointer sets the length; 64 characters are ample
// for this form.
std::string Real(double Value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, Value);
    return std::string(text, result.ptr);
}

std::string Flag(bool Value) { return Value ? "True" : "False"; }

// Reads the header bytes straight from the data file, with no session, cursor or table open, and
// decodes them after the file is closed. The values are therefore those stored in the file at the
// moment of the read.
int HeaderCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 2) return probe::Fail(2, "usage: header DIR TABLE");
    vorkelen::TVORKELEngineManager& manager = vorkelen::GetEngineManager();
    manager.Initialize("vorkel.lck");
    std::string directory = platform::Utf8ToAnsi(positional[0]);
    // Adds a separator only where one is missing, so "data" becomes "data/" and "data/" stays. An
    // empty directory stays empty, because a lone "/" would point to the root instead of the
    // current directory.
    if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
    const std::string table = platform::Utf8ToAnsi(positional[1]);

    vorkelen::TVORKELEngineFile file;
    file.SetFileName(directory + vorkellb::ForceFileExtension(table, manager.DataExtension(), manager.DataExtension()));
    file.SetReadOnly(true);
    file.OpenFile();
    uint8_t image[vorkelcn::DataHeaderSize];
    {
        // The inner block ends the lock's life right after the read, before CloseFile closes the
        // file the lock refers to.
        vorkelen::TVORKELEngineFileLock lock(file);
        file.Seek(0, 0);
        file.Read(image, static_cast<int32_t>(sizeof image), false);
    }
    file.CloseFile();
    vorkelcn::TVORKELDataHeader header;
    header.ReadImage(image);

    // The order of this list is the order of the output. All values are turned into text before
    // the first line is printed, and the description is converted from ANSI to UTF-8 like other
    // printed text.
    const std::pair<const char*, std::string> lines[] = {
        {"UpdateStamp", Number(header.UpdateStamp)},
        {"VersionNum", Number(header.VersionNum)},
        {"FileSignature", probe::HexBytes(header.FileSignature.data(), header.FileSignature.size())},
        {"NextFreeRecord", Number(header.NextFreeRecord)},
        {"NextEndingRecord", Number(header.NextEndingRecord)},
        {"LastRecordID", Number(header.LastRecordID)},
        {"LastAutoIncID", Number(header.LastAutoIncID)},
        {"RecordCount", Number(header.RecordCount)},
        {"RecordLength", Number(header.RecordLength)},
        {"FieldCount", Number(header.FieldCount)},
        {"BlobFieldCount", Number(header.BlobFieldCount)},
        {"BlobBlockSize", Number(header.BlobBlockSize)},
        {"LastBlobSignature", Number(header.LastBlobSignature)},
        {"IndexPageSize", Number(header.IndexPageSize)},
        {"LastUpdated", Real(header.LastUpdated)},
        {"Description", platform::AnsiToUtf8(header.Description)},
        {"Encrypted", Flag(header.Encrypted)},
        {"Digest", probe::HexBytes(header.Digest.data(), header.Digest.size())},
        {"LocaleID", Number(header.LocaleID)},
        {"UserMajorVersion", Number(header.UserMajorVersion)},
        {"UserMinorVersion", Number(header.UserMinorVersion)},
        {"IsDirty", Flag(header.IsDirty)},
    };
    for (const auto& [name, value] : lines) probe::PrintLine(std::string(name) + " " + value);
    return 0;
}

// Nothing else here calls the two command functions; these objects tie them to the names typed on
// the command line.
const probe::ProbeCommand create_command("create", CreateCommand);
const probe::ProbeCommand header_command("header", HeaderCommand);

}  // namespace
