/*
 * Checks the engine's error reporting from the table of codes up to the text a user reads. A raise
 * stores its context in the manager, takes over any pending operating system or socket number,
 * fills the code's template from the context and throws; the context can still be read from the
 * manager afterwards. The tests follow that path: first the table's rows, then the finished
 * messages with their path separators and length limit, then raising itself, including several
 * threads at once and a replaceable raising routine. The last test runs the probe program and
 * compares what it prints. Most tests share the process-wide manager, so a pending number left by
 * one would appear in the next raise.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <latch>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/storage/manager/services/dataset_services.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/manager/errors/error_table.h"
#include "platform/core/exceptions.h"
#include "platform/core/text.h"
#include "tests/tools/probe_runner.h"

namespace vorkelen {
namespace {

using namespace vorkelcn;

// Raises the code with the context and returns the exception.
EVORKELEngineError Raise(uint16_t code, const TVORKELErrorContext& context = {}) {
    // The exception is returned by value, so callers can examine it after the handler has ended.
    // The raise also leaves its context in the manager, which the GetErrorString tests depend on.
    try {
        GetEngineManager().RaiseError(code, context);
    } catch (const EVORKELEngineError& e) {
        return e;
    }
    // ADD_FAILURE is used because FAIL returns without a value and would not compile in a function
    // that has a result. The return after it just satisfies the signature.
    ADD_FAILURE() << "RaiseError returned";
    return EVORKELEngineError(code);
}

// Builds runs of multi-byte characters, which the std::string fill constructor cannot do because
// it repeats a single char. A count of zero gives an empty string.
std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Counts %s and %u. "SQL parsing error - %s at line %u, column %u" gives 3. The loop needs two
// characters to look at, so it stops before the last one, and an empty text ends it before p[1] is
// read. The text must not be null.
std::size_t PlaceholderCount(const char* text) {
    std::size_t n = 0;
    for (const char* p = text; p[0] && p[1]; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) ++n;
    }
    return n;
}

// ---- The table -------------------------------------------------------------------

TEST(EngineErrorTable, HoldsEveryCodeOnceInAscendingOrder) {
    const auto& rows = ErrorTableRows();
    // Ends the test on a wrong size, so front() and back() below are not called on an empty table.
    ASSERT_EQ(rows.size(), 114u);
    // A strict less-than between neighbours proves both claims at once: a repeated code would fail
    // just as a misplaced one does. The loop starts at 1 because each row is compared with the one
    // before it.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].Code, rows[i].Code) << rows[i].Code;
    EXPECT_EQ(rows.front().Code, 0);
    EXPECT_EQ(rows.back().Code, 15878);
}

TEST(EngineErrorTable, EveryTemplateHasOneContextValuePerPlaceholder) {
    for (const auto& row : ErrorTableRows()) {
        // A row may have no text at all. It must then list no placeholders, and the continue keeps
        // the null pointer away from PlaceholderCount.
        if (row.Text == nullptr) {
            EXPECT_TRUE(row.Placeholders.empty()) << row.Code;
            continue;
        }
        EXPECT_EQ(PlaceholderCount(row.Text), row.Placeholders.size()) << row.Code << " " << row.Text;
    }
}

TEST(EngineErrorTable, NamesBeginWithVorkelAndOnlyTheListedCodesHaveNone) {
    std::set<uint16_t> unnamed;
    std::set<std::string> names;
    for (const auto& row : ErrorTableRows()) {
        const std::string name = row.Name;
        if (name.empty()) {
            unnamed.insert(row.Code);
            continue;
        }
        // With a start position of 0, rfind can match at the very beginning and nowhere else,
        // which makes this a prefix test.
        EXPECT_EQ(name.rfind("VORKEL_", 0), 0u) << row.Code;
        // insert reports false in second when the name is already in the set, so two rows sharing
        // a name fail here.
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    // Compares the whole set, so a code that gains a name fails as surely as one that loses it.
    EXPECT_EQ(unnamed, (std::set<uint16_t>{10243, 11299, 11300, 11301, 11302, 11303, 11304, 11305, 11306, 11307,
                                           11315}));
}

TEST(EngineErrorTable, CodeConstantsNameTheirOwnRows) {
// The # operator turns the constant's identifier into a string, so the value and the expected name
// come from one token and cannot drift apart. This catches a constant whose number belongs to
// another row.
#define ROW(constant) {constant, #constant}
    const struct {
        uint16_t code;
        const char* name;
    } constants[] = {
        ROW(VORKEL_NONE), ROW(VORKEL_BOF), ROW(VORKEL_EOF), ROW(VORKEL_KEYORRECDELETED), ROW(VORKEL_NOCURRREC),
        ROW(VORKEL_RECNOTFOUND), ROW(VORKEL_ENDOFBLOB), ROW(VORKEL_HEADERCORRUPT), ROW(VORKEL_FILECORRUPT),
        ROW(VORKEL_MEMOCORRUPT), ROW(VORKEL_INDEXCORRUPT), ROW(VORKEL_READERR), ROW(VORKEL_WRITEERR),
        ROW(VORKEL_RECTOOBIG), ROW(VORKEL_TABLEFULL), ROW(VORKEL_DATABASEFULL), ROW(VORKEL_INTERNALLIMIT),
        ROW(VORKEL_INDEXLIMIT), ROW(VORKEL_FLDLIMIT), ROW(VORKEL_OPENBLOBLIMIT), ROW(VORKEL_BLOBLIMIT),
        ROW(VORKEL_KEYVIOL), ROW(VORKEL_MINVALERR), ROW(VORKEL_MAXVALERR), ROW(VORKEL_REQDERR),
        ROW(VORKEL_OUTOFRANGE), ROW(VORKEL_PRIMARYKEYREDEFINE), ROW(VORKEL_INVALIDBLOBOFFSET),
        ROW(VORKEL_INVALIDFLDTYPE), ROW(VORKEL_INVALIDVCHKSTRUCT), ROW(VORKEL_INDEXNAMEREQUIRED),
        ROW(VORKEL_INVALIDPASSWORD), ROW(VORKEL_INVALIDINDEXNAME), ROW(VORKEL_INVALIDIDXDESC),
        ROW(VORKEL_INVALIDKEY), ROW(VORKEL_INDEXEXISTS), ROW(VORKEL_INVALIDBLOBLEN), ROW(VORKEL_INVALIDBLOBHANDLE),
        ROW(VORKEL_TABLEOPEN), ROW(VORKEL_INVALIDFIELDNAME), ROW(VORKEL_NOSUCHFILTER), ROW(VORKEL_INVALIDFILTER),
        ROW(VORKEL_LOCKREADLOCK), ROW(VORKEL_LOCKREADUNLOCK), ROW(VORKEL_LOCKWRITELOCK),
        ROW(VORKEL_LOCKWRITEUNLOCK), ROW(VORKEL_READLOCK), ROW(VORKEL_READUNLOCK), ROW(VORKEL_WRITELOCK),
        ROW(VORKEL_WRITEUNLOCK), ROW(VORKEL_TRANSLOCK), ROW(VORKEL_TRANSUNLOCK), ROW(VORKEL_LOCKED),
        ROW(VORKEL_UNLOCKFAILED), ROW(VORKEL_NEEDEXCLACCESS), ROW(VORKEL_RECLOCKFAILED),
        ROW(VORKEL_NOTSUFFTABLERIGHTS), ROW(VORKEL_NOTABLOB), ROW(VORKEL_OSENOENT), ROW(VORKEL_OSEMFILE),
        ROW(VORKEL_OSEACCES), ROW(VORKEL_OSEBADF), ROW(VORKEL_OSENOMEM), ROW(VORKEL_OSENODEV),
        ROW(VORKEL_OSENOTSAM), ROW(VORKEL_OSUNKNOWN), ROW(VORKEL_REMOTECOMMLOST), ROW(VORKEL_REMOTEENCRYPTREQ),
        ROW(VORKEL_REMOTEUNKNOWN), ROW(VORKEL_REMOTECONNECT), ROW(VORKEL_REMOTENOLOGIN),
        ROW(VORKEL_REMOTEMAXCONNECT), ROW(VORKEL_REMOTEADDRESSBLOCK), ROW(VORKEL_REMOTECALLBACK),
        ROW(VORKEL_REMOTECALLBACKERR), ROW(VORKEL_REMOTEVERSION), ROW(VORKEL_REMOTEINVLOGIN),
        ROW(VORKEL_REMOTENOTAUTH), ROW(VORKEL_REMOTENOTADMIN), ROW(VORKEL_REMOTEINVUSER), ROW(VORKEL_REMOTENOUSER),
        ROW(VORKEL_REMOTEDUPUSER), ROW(VORKEL_REMOTEINVDB), ROW(VORKEL_REMOTENODB), ROW(VORKEL_REMOTEDUPDB),
        ROW(VORKEL_REMOTEINVDBUSER), ROW(VORKEL_REMOTENODBUSER), ROW(VORKEL_REMOTEDUPDBUSER),
        ROW(VORKEL_REMOTEINVREQUEST), ROW(VORKEL_IMPORTERROR), ROW(VORKEL_EXPORTERROR),
        ROW(VORKEL_LOADSTREAMERROR), ROW(VORKEL_SAVESTREAMERROR), ROW(VORKEL_TRIGGERERROR), ROW(VORKEL_SQLPARSE),
        ROW(VORKEL_SQLEXEC), ROW(VORKEL_OLDVERSION), ROW(VORKEL_BADSIGNATURE), ROW(VORKEL_SEARCHCOLREQD),
        ROW(VORKEL_TABLEEXISTS), ROW(VORKEL_COMPRESS), ROW(VORKEL_UNCOMPRESS), ROW(VORKEL_CANNOTLOADLDDRV),
    };
#undef ROW
    // Counts the rows with a name so that the list above must cover them: 114 rows less the 11
    // unnamed ones make 103. A named row added to the table without a ROW entry fails the size
    // comparison.
    std::size_t named_rows = 0;
    for (const auto& row : ErrorTableRows()) named_rows += row.Name[0] != '\0';
    EXPECT_EQ(std::size(constants), named_rows);
    for (const auto& c : constants) EXPECT_EQ(TVORKELEngineManager::TranslateErrorConstant(c.code), c.name);
}

TEST(EngineErrorTable, SpotChecksOfRows) {
    const struct {
        uint16_t code;
        const char* name;
        const char* text;
    } cases[] = {
        {0, "VORKEL_NONE", nullptr},
        {8708, "VORKEL_KEYORRECDELETED",
         "Record has been changed or deleted by another user, session, or table cursor in the table '%s'"},
        {10243, "", "Cannot lock the session (ID: %u)"},
        {10498, "VORKEL_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required"},
        {11013, "VORKEL_OSEACCES", "Access denied to table or backup file '%s'"},
        {11047, "VORKEL_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'"},
        {11284, "VORKEL_REMOTECALLBACK", nullptr},
        {11315, "", "An error occurred during a transaction trigger on the database '%s' - %s"},
        {11949, "VORKEL_SQLPARSE", "SQL parsing error - %s at line %u, column %u"},
        {12036, "VORKEL_BADSIGNATURE", "The table or backup file '%s' is not valid"},
        {15878, "VORKEL_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed"},
    };
    for (const auto& c : cases) {
        const TVORKELErrorTableRow* row = FindErrorTableRow(c.code);
        // Ends the test when the row is missing, since the next checks dereference the pointer.
        ASSERT_NE(row, nullptr) << c.code;
        EXPECT_STREQ(row->Name, c.name);
        // A row without a text is a different thing from a missing row: code 0 is found and has a
        // null Text, while 9999 has no row at all.
        if (c.text == nullptr) {
            EXPECT_EQ(row->Text, nullptr) << c.code;
        } else {
            EXPECT_STREQ(row->Text, c.text);
        }
    }
    // 11316 directly follows the existing code 11315, so a lookup that settled for a neighbouring
    // row would fail here.
    EXPECT_EQ(FindErrorTableRow(11316), nullptr);
    EXPECT_EQ(FindErrorTableRow(9999), nullptr);
}

// ---- Messages ----------------------------------------------------------------------

TEST(EngineErrorMessages, TemplatesAreFilledFromTheContextInOrder) {
    // Values are taken in the order the template names them, not in the order of the context's
    // fields: 9729 prints IndexName before TableName. A field the template does not use is
    // ignored, as in 11016, and one that was not given prints as empty, as in 8705. A code with a
    // null text (0, 11284) and a code without a row (9999, 11316) end in the same "unknown error"
    // text.
    const struct {
        uint16_t code;
        TVORKELErrorContext context;
        const char* message;
    } cases[] = {
        {8709, {.TableName = "KINSEN"}, "VORKEL Engine Error # 8709 No current record in the table 'KINSEN'"},
        {9729, {.TableName = "KINSEN", .IndexName = "ByDate"},
         "VORKEL Engine Error # 9729 Duplicate key found in the index 'ByDate' of the table 'KINSEN'"},
        {10023, {.TableName = "T", .FieldName = "F", .IndexName = "I"},
         "VORKEL Engine Error # 10023 Invalid field number 'F' specified in the index 'I' for the table 'T'"},
        {11288, {.RemoteName = "srv", .UserName = "u", .DatabaseName = "db"},
         "VORKEL Engine Error # 11288 The user 'u' is not authorized to perform this operation with the database "
         "'db' on the database server at 'srv'"},
        {11949, {.Message = "x", .Line = 3, .Column = 7},
         "VORKEL Engine Error # 11949 SQL parsing error - x at line 3, column 7"},
        {10051, {.TableName = "JPDiary", .Message = "Expected ) but found end", .Line = 1, .Column = 12},
         "VORKEL Engine Error # 10051 Filter error for the table 'JPDiary' - Expected ) but found end at line 1, "
         "column 12"},
        {10243, {.SessionID = 42}, "VORKEL Engine Error # 10243 Cannot lock the session (ID: 42)"},
        {11306, {.RemoteName = "srv", .EventName = "Nightly"},
         "VORKEL Engine Error # 11306 The event 'Nightly' does not exist on the database server at 'srv'"},
        {11303, {.RemoteName = "srv", .UserName = "u", .ProcedureName = "p"},
         "VORKEL Engine Error # 11303 The procedure user 'u' does not exist for the procedure 'p' on the database "
         "server at 'srv'"},
        {11016, {.TableName = "ignored"},
         "VORKEL Engine Error # 11016 There is insufficient operating system memory available for the current "
         "operation"},
        {8705, {}, "VORKEL Engine Error # 8705 Beginning of table '' unexpectedly encountered"},
        {9999, {.TableName = "T"}, "VORKEL Engine Error # 9999 An unknown error occurred"},
        {0, {}, "VORKEL Engine Error # 0 An unknown error occurred"},
        {11284, {}, "VORKEL Engine Error # 11284 An unknown error occurred"},
        {11316, {.DatabaseName = "D", .Message = "m"}, "VORKEL Engine Error # 11316 An unknown error occurred"},
    };
    for (const auto& c : cases) {
        const EVORKELEngineError e = Raise(c.code, c.context);
        EXPECT_EQ(e.ErrorCode, c.code);
        EXPECT_STREQ(e.what(), c.message);
    }
}

// Table and database names that are paths name them as this system writes
// paths; a backslash that is the second byte of a double-byte character
// (表 is 95 5C) stays.
TEST(EngineErrorMessages, PathsInMessagesUseThisSystemsSeparator) {
    // In "d\\\x95\x5C.dat" the first backslash is a separator and becomes '/', while the 5C after
    // 95 is half of a character and stays. Replacing byte by byte would change both and damage the
    // name.
    const struct {
        uint16_t code;
        TVORKELErrorContext context;
        const char* message;
    } cases[] = {
        {11013, {.TableName = "data\\vorkel.lck"},
         "VORKEL Engine Error # 11013 Access denied to table or backup file 'data/vorkel.lck'"},
        {10223, {.DatabaseName = "/home/u/Table\\sub"},
         "VORKEL Engine Error # 10223 Cannot write lock the lock file for the database '/home/u/Table/sub'"},
        {11010, {.TableName = "d\\\x95\x5C.dat"},
         "VORKEL Engine Error # 11010 Table or backup file 'd/\x95\x5C.dat' does not exist"},
        // Other texts are left as they are.
        {11949, {.Message = "a\\b", .Line = 1, .Column = 2},
         "VORKEL Engine Error # 11949 SQL parsing error - a\\b at line 1, column 2"},
    };
    // The temporary exception lives until the end of the full expression, so the pointer from
    // what() is still valid during the comparison.
    for (const auto& c : cases) EXPECT_STREQ(Raise(c.code, c.context).what(), c.message);
}

TEST(EngineErrorMessages, LongTextIsCutTo254BytesOnACharacterBoundary) {
    const std::string prefix = "SQL execution error - ";  // 22 bytes before the message
    // The limit counts the 22 prefix bytes. 300 single bytes make 322 and are cut to 254. With 231
    // the single bytes end at 253, and the next character would need 255, so the text stops at
    // 253. With 232 they end exactly at 254 and the double-byte characters after them are dropped
    // whole.
    const struct {
        std::string message;
        std::size_t expected_length;
    } cases[] = {
        {std::string(300, 'x'), 254},
        // 231 single bytes put a double-byte character at bytes 253 and 254:
        // it cannot stay whole, so it goes.
        {std::string(231, 'a') + Repeat("\x95\x5C", 10), 253},
        // Double-byte characters whose trail bytes look like lead bytes.
        {std::string(232, 'a') + "\x88\x9F\x88\x9F\x88\x9F", 254},
        {std::string(231, 'a') + "\x88\x9F\x88\x9F\x88\x9F", 253},
    };
    for (const auto& c : cases) {
        // The raise is made for the context it leaves behind: GetErrorString below gets just the
        // code and builds its text from that context.
        Raise(VORKEL_SQLEXEC, {.Message = c.message});
        const std::string text = GetEngineManager().GetErrorString(VORKEL_SQLEXEC);
        ASSERT_EQ(text.size(), c.expected_length);
        // The result must be a plain prefix of the full text, so the cut may add no ellipsis and
        // change no byte.
        EXPECT_EQ(text, (prefix + c.message).substr(0, c.expected_length));
        // Stepping by characters ends exactly at the end of the text.
        std::size_t i = 0;
        while (i < text.size()) i += platform::IsCp932LeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
        // If the text ended in half a character, the last step would count 2 for one remaining
        // byte and i would pass the size, for example 255 against 254.
        EXPECT_EQ(i, text.size());
    }
}

TEST(EngineErrorMessages, BufferFormWritesAZeroTerminatedText) {
    Raise(VORKEL_SQLEXEC, {.Message = std::string(400, 'q')});
    char buffer[300];
    // The fill shows how far the call writes: 254 characters, the terminator at index 254, and a
    // '#' still standing at index 255.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    GetEngineManager().GetErrorString(VORKEL_SQLEXEC, buffer);
    EXPECT_EQ(std::string(buffer).size(), 254u);
    EXPECT_EQ(buffer[254], '\0');
    EXPECT_EQ(buffer[255], '#');
}

TEST(EngineErrorMessages, TranslateErrorConstantNamesCodes) {
    EXPECT_EQ(TVORKELEngineManager::TranslateErrorConstant(0), "VORKEL_NONE");
    EXPECT_EQ(TVORKELEngineManager::TranslateErrorConstant(12036), "VORKEL_BADSIGNATURE");
    // An unnamed row (10243) and a code without a row (9999) give the same empty name, so the
    // result cannot tell the two apart.
    EXPECT_EQ(TVORKELEngineManager::TranslateErrorConstant(10243), "");
    EXPECT_EQ(TVORKELEngineManager::TranslateErrorConstant(9999), "");
}

// ---- Context and raising ---------------------------------------------------------------

TEST(EngineErrorRaising, ExceptionAndLastErrorCarryTheWholeContext) {
    TVORKELEngineManager& m = GetEngineManager();
    // The socket number is set ahead of time and waits in the manager; the next raise, whatever
    // its code, takes it along.
    m.SetSocketErrorNumber(10061);
    // Declared outside the try block, with a code that differs from the raised one, so that the
    // checks can run after the handler has ended and would fail if nothing had been thrown.
    EVORKELEngineError e(0);
    try {
        // This overload takes the context by position: nine texts, then line, column and session
        // ID. Every text is different, so two swapped arguments would be noticed.
        m.RaiseError(VORKEL_REMOTEUNKNOWN, "srv", "user", "db", "table", "field", "index", "msg", "proc", "event", 5,
                     9, 77);
    } catch (const EVORKELEngineError& raised) {
        e = raised;
    }
    EXPECT_EQ(e.ErrorCode, VORKEL_REMOTEUNKNOWN);
    EXPECT_EQ(e.ErrorRemoteName, "srv");
    EXPECT_EQ(e.ErrorUserName, "user");
    EXPECT_EQ(e.ErrorDatabaseName, "db");
    EXPECT_EQ(e.ErrorTableName, "table");
    EXPECT_EQ(e.ErrorFieldName, "field");
    EXPECT_EQ(e.ErrorIndexName, "index");
    EXPECT_EQ(e.ErrorMessage, "msg");
    EXPECT_EQ(e.ErrorProcedureName, "proc");
    EXPECT_EQ(e.ErrorEventName, "event");
    EXPECT_EQ(e.ErrorLine, 5);
    EXPECT_EQ(e.ErrorColumn, 9);
    EXPECT_EQ(e.SocketErrorCode, 10061);
    // No operating system number is pending here. A test that calls OSError without raising
    // afterwards would leave one behind and make this check fail.
    EXPECT_EQ(e.OSErrorCode, 0);
    EXPECT_STREQ(e.what(),
                 "VORKEL Engine Error # 11279 An unknown error ('msg') occurred with the connection to the database "
                 "server at 'srv', please check the server log");
    // The context stays after the exception is handled, until the next raise.
    EXPECT_EQ(m.LastErrorNumber(), VORKEL_REMOTEUNKNOWN);
    EXPECT_EQ(m.LastErrorRemoteName(), "srv");
    EXPECT_EQ(m.LastErrorEventName(), "event");
    EXPECT_EQ(m.LastErrorSessionID(), 77);
    EXPECT_EQ(m.LastSocketErrorNumber(), 10061);
    // The pending socket number went with that raise.
    Raise(VORKEL_EOF, {.TableName = "T"});
    // The second raise replaces the whole context: the socket number is back to 0, and the remote
    // name is empty because the new context did not set it.
    EXPECT_EQ(m.LastSocketErrorNumber(), 0);
    EXPECT_EQ(m.LastErrorRemoteName(), "");
}

TEST(EngineErrorRaising, PendingOperatingSystemErrorGoesIntoTheNextRaiseOnly) {
    TVORKELEngineManager& m = GetEngineManager();
    // Set directly before OSError reads it, since other library calls in between could change
    // errno.
    errno = 1117;  // a number the mapping does not name
    // The engine code alone would lose the number 1117, so OSError also keeps it pending for the
    // next raise.
    EXPECT_EQ(m.OSError(), VORKEL_OSUNKNOWN);
    const EVORKELEngineError e = Raise(VORKEL_OSUNKNOWN, {.TableName = "KINSEN"});
    EXPECT_EQ(e.OSErrorCode, 1117);
    EXPECT_STREQ(e.what(),
                 "VORKEL Engine Error # 11047 An unknown operating system error 1117 occurred with the table or "
                 "backup file 'KINSEN'");
    // The same code is raised again without a new OSError call. The number must now be 0,
    // otherwise an old system error would be reported with an unrelated failure.
    const EVORKELEngineError next = Raise(VORKEL_OSUNKNOWN, {.TableName = "KINSEN"});
    EXPECT_EQ(next.OSErrorCode, 0);
    EXPECT_EQ(m.LastOSErrorNumber(), 0);
}

TEST(EngineErrorRaising, OSErrorMapsTheLastErrorToAnEngineCode) {
    TVORKELEngineManager& m = GetEngineManager();
    const struct {
        int error_number;
        int32_t code;
    } cases[] = {{ENOENT, VORKEL_OSENOENT}, {EACCES, VORKEL_OSEACCES}, {EBUSY, VORKEL_OSEACCES}};
    for (const auto& c : cases) {
        errno = c.error_number;
        EXPECT_EQ(m.OSError(), c.code);
        // Raising within the loop also uses up the pending number, so no case passes its number on
        // to the next case or to a later test.
        EXPECT_EQ(Raise(static_cast<uint16_t>(c.code)).OSErrorCode, c.error_number);
    }
}

TEST(EngineErrorRaising, ConvertExceptionToCodeTellsEngineErrorsFromOthers) {
    // An engine exception gives back its own code; the two others, one from the platform and one
    // from the standard library, both become VORKEL_OSUNKNOWN.
    EXPECT_EQ(TVORKELEngineManager::ConvertExceptionToCode(Raise(VORKEL_KEYORRECDELETED)), VORKEL_KEYORRECDELETED);
    EXPECT_EQ(TVORKELEngineManager::ConvertExceptionToCode(platform::EConvertError("'x' is not a valid date")),
              VORKEL_OSUNKNOWN);
    EXPECT_EQ(TVORKELEngineManager::ConvertExceptionToCode(std::runtime_error("other")), VORKEL_OSUNKNOWN);
}

TEST(EngineErrorRaising, ConcurrentRaisesEachCarryTheirOwnContext) {
    constexpr int kThreads = 8;
    constexpr int kRaises = 300;
    // The latch holds the threads until the eighth has arrived, so that their raises overlap
    // instead of running one after the other.
    std::latch start(kThreads);
    // One int per thread, each written by its own thread alone, needs no lock. Elements of a
    // vector<bool> may share a byte and would not allow this.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // rest is captured by reference and outlives the threads thanks to the join below.
        threads.emplace_back([&, t] {
            const std::string table = "Table" + std::to_string(t);
            const std::string message = "VORKEL Engine Error # 8710 Record not found in the table '" + table + "'";
            start.arrive_and_wait();
            for (int i = 0; i < kRaises; ++i) {
                try {
                    GetEngineManager().RaiseError(VORKEL_RECNOTFOUND, {.TableName = table, .Line = t});
                } catch (const EVORKELEngineError& e) {
                    // Each thread uses its own table name and line, so a context or text mixed up
                    // with another thread's shows as a mismatch. Mismatches are counted and
                    // checked after the join, which makes one report per thread instead of up to
                    // 300.
                    if (e.ErrorTableName != table || e.ErrorLine != t || message != e.what()) ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A type of its own, so that a test can tell an exception thrown by the installed routine from one
// thrown by the default. The inherited constructors let it be built from a manager and a code.
class CustomEngineError : public EVORKELEngineError {
public:
    using EVORKELEngineError::EVORKELEngineError;
};

// Restores the default raising routine when a test ends.
struct RoutineGuard {
    // A destructor also runs when a failed assertion leaves the test early; otherwise the routine
    // would stay installed for later tests in the same process.
    ~RoutineGuard() { SetRaiseEngineErrorRoutine(nullptr); }
};

TEST(EngineErrorRaising, InstalledRoutineRaisesAndTheDefaultStandsInWhenItReturns) {
    RoutineGuard guard;
    SetRaiseEngineErrorRoutine(
        [](const TVORKELEngineManager& m, uint16_t code) { throw CustomEngineError(m, code); });
    EXPECT_THROW(GetEngineManager().RaiseError(VORKEL_TABLEOPEN, {.TableName = "T"}), CustomEngineError);

    // This routine returns without throwing. RaiseError must still not return to its caller, so
    // the default raises EVORKELEngineError in its place, with the usual text.
    SetRaiseEngineErrorRoutine([](const TVORKELEngineManager&, uint16_t) {});
    try {
        GetEngineManager().RaiseError(VORKEL_TABLEOPEN, {.TableName = "T"});
        FAIL() << "RaiseError returned";
    } catch (const CustomEngineError&) {
        // The derived type is caught ahead of its base class; in the other order the base handler
        // would take it and this failure would go unnoticed.
        FAIL() << "the uninstalled routine ran";
    } catch (const EVORKELEngineError& e) {
        EXPECT_STREQ(e.what(), "VORKEL Engine Error # 10031 The table 'T' is already in use");
    }
}

// ---- The test driver ---------------------------------------------------------------------

TEST(EngineErrorProbe, ErrorAndVersionCommandsPrintTheEngineTexts) {
    // Codes and version bytes without an entry are not failures for the program: 9999 prints the
    // unknown-error text, version 7 prints an empty line, and both exit with status 0. The UTF-8
    // field name must come out with the same bytes it went in with.
    const struct {
        const char* arguments;
        const char* output;
    } cases[] = {
        {"error 11949 --message x --line 3 --column 7",
         "VORKEL Engine Error # 11949 SQL parsing error - x at line 3, column 7\n"},
        {"error 9729 --table KINSEN --index ByDate",
         "VORKEL Engine Error # 9729 Duplicate key found in the index 'ByDate' of the table 'KINSEN'\n"},
        {"error 11288 --user u --database db --remote srv",
         "VORKEL Engine Error # 11288 The user 'u' is not authorized to perform this operation with the database "
         "'db' on the database server at 'srv'\n"},
        {"error 9732 --field F --table T",
         "VORKEL Engine Error # 9732 A value must be provided for the field 'F' in the table 'T'\n"},
        {"error 9732 --field \xE9\x87\x91\xE9\xA1\x8D --table KINSEN",  // a Japanese field name in UTF-8
         "VORKEL Engine Error # 9732 A value must be provided for the field '\xE9\x87\x91\xE9\xA1\x8D' in the "
         "table 'KINSEN'\n"},
        {"error 9999", "VORKEL Engine Error # 9999 An unknown error occurred\n"},
        {"version 6", "4.00\n"},
        {"version 0", "1.00\n"},
        {"version 7", "\n"},
    };
    for (const auto& c : cases) {
        const auto [output, status] = probe_test::RunProbeCommandLine(c.arguments);
        EXPECT_EQ(status, 0) << c.arguments;
        EXPECT_EQ(output, c.output) << c.arguments;
    }
}

}  // namespace
}  // namespace vorkelen
