// The SQL script scanner: cuts one statement at a time out of a script,
// replacing named parameters (":name", ":"quoted name"", ":[name]", with an
// optional "::TYPE") by "?", and counts lines and columns so that errors can
// be placed in the whole script.
//
// The script is read as whole UTF-16 units: blanks are units 0 to 32, line
// breaks LF, CR and CR LF, name characters the engine's ASCII identifier
// characters and every unit from U+0080 up (so Japanese names and comments
// are never cut in the middle).
#include <cstddef>

#include "engine/dataset/params/vorkel_params.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

namespace {

bool IsBlank(char16_t C) { return C <= 32; }
bool IsLineBreak(char16_t C) { return C == 10 || C == 13; }

// Not a blank and not the start of a comment, quoted part, bracketed name,
// parameter or statement end.
bool IsPlain(char16_t C) {
    return C > 32 && C != u'-' && C != u'/' && C != u'\'' && C != u'"' && C != u'[' && C != u':' && C != u';';
}

bool IsNameChar(char16_t C) {
    return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_' ||
           C == u'!' || C == u'$' || C == u'@' || C >= 0x80;
}

struct TTypeName {
    const char16_t* Name;
    TFieldType Type;
};

constexpr TTypeName kTypeNames[] = {
    {u"SMALLINT", ftSmallint},      {u"WORD", ftWord},         {u"INTEGER", ftInteger},
    {u"INT", ftInteger},            {u"LARGEINT", ftLargeint}, {u"AUTOINC", ftAutoInc},
    {u"DECIMAL", ftBCD},            {u"NUMERIC", ftBCD},       {u"FLOAT", ftFloat},
    {u"MONEY", ftCurrency},         {u"CHARACTER", ftFixedChar}, {u"CHAR", ftFixedChar},
    {u"VARCHAR", ftString},         {u"WIDECHAR", ftWideString}, {u"GUID", ftGuid},
    {u"BYTES", ftBytes},            {u"BINARY", ftBytes},      {u"VARBYTES", ftVarBytes},
    {u"VARBINARY", ftVarBytes},     {u"DATE", ftDate},         {u"TIME", ftTime},
    {u"TIMESTAMP", ftDateTime},     {u"BOOLEAN", ftBoolean},   {u"BOOL", ftBoolean},
    {u"BIT", ftBoolean},            {u"LONGVARBINARY", ftBlob}, {u"BLOB", ftBlob},
    {u"LONGVARCHAR", ftMemo},       {u"MEMO", ftMemo},         {u"GRAPHIC", ftGraphic},
};

// Walks one script; positions are 0-based here.
class TScanner {
public:
    TScanner(const UnicodeString& SQL, std::size_t Position, std::size_t LineStart, int32_t Line)
        : FSQL(SQL), FPos(Position), FLineStart(LineStart), FLine(Line) {}

    bool AtEnd() const { return FPos >= FSQL.size(); }
    char16_t Current() const { return FSQL[FPos]; }
    char16_t Next() const { return FPos + 1 < FSQL.size() ? FSQL[FPos + 1] : 0; }

    // Blanks and comments, copied, with line counting outside line comments.
    void SkipBlanksAndComments(UnicodeString& Out) {
        while (!AtEnd()) {
            const char16_t c = Current();
            const std::size_t start = FPos;
            if (IsBlank(c)) {
                while (!AtEnd() && IsBlank(Current())) CountLine();
            } else if (c == u'-' && Next() == u'-') {
                while (!AtEnd() && !IsLineBreak(Current())) ++FPos;
            } else if (c == u'/' && Next() == u'*') {
                FPos += 2;
                while (!AtEnd() && !(Current() == u'*' && Next() == u'/')) CountLine();
                if (!AtEnd()) FPos += 2;
            } else {
                return;
            }
            Out.append(FSQL, start, FPos - start);
        }
    }

    // A quoted part up to its matching quote; a doubled quote stays inside.
    void CopyQuoted(UnicodeString& Out) {
        const char16_t quote = Current();
        const std::size_t start = FPos++;
        while (!AtEnd()) {
            const char16_t c = FSQL[FPos++];
            if (c != quote) continue;
            if (!AtEnd() && Current() == quote) {
                ++FPos;
                continue;
            }
            break;
        }
        Out.append(FSQL, start, FPos - start);
    }

    void CopyBracketed(UnicodeString& Out) {
        const std::size_t start = FPos;
        while (!AtEnd() && FSQL[FPos++] != u']') {
        }
        Out.append(FSQL, start, FPos - start);
    }

    // After the colon: a double-quoted name, a bracketed name or a run of
    // name characters.
    UnicodeString ReadName() {
        UnicodeString name;
        if (AtEnd()) return name;
        if (Current() == u'"') {
            ++FPos;
            while (!AtEnd()) {
                const char16_t c = FSQL[FPos++];
                if (c == u'"') {
                    if (!AtEnd() && Current() == u'"') {
                        name += FSQL[FPos++];
                        continue;
                    }
                    break;
                }
                name += c;
            }
        } else if (Current() == u'[') {
            ++FPos;
            while (!AtEnd() && Current() != u']') name += FSQL[FPos++];
            if (!AtEnd()) ++FPos;
        } else {
            name = ReadRun();
        }
        return name;
    }

    // Characters with no meaning to the scanner, copied as one run.
    void CopyPlainRun(UnicodeString& Out) {
        const std::size_t start = FPos++;
        while (!AtEnd() && IsPlain(Current())) ++FPos;
        Out.append(FSQL, start, FPos - start);
    }

    UnicodeString ReadRun() {
        UnicodeString run;
        while (!AtEnd() && IsNameChar(Current())) run += FSQL[FPos++];
        return run;
    }

    std::size_t FPosition() const { return FPos; }
    void Advance() { ++FPos; }
    std::size_t LineStart() const { return FLineStart; }
    int32_t Line() const { return FLine; }

private:
    // Passes one character; a line break (CR LF as one) starts a new line.
    void CountLine() {
        const char16_t c = FSQL[FPos++];
        if (c == 13 && !AtEnd() && Current() == 10) ++FPos;
        if (IsLineBreak(c)) {
            ++FLine;
            FLineStart = FPos;
        }
    }

    const UnicodeString& FSQL;
    std::size_t FPos;
    std::size_t FLineStart;
    int32_t FLine;
};

}  // namespace

TFieldType ParamTypeFromName(const UnicodeString& TypeName) {
    for (const TTypeName& entry : kTypeNames) {
        if (SameTextU(TypeName, entry.Name)) return entry.Type;
    }
    return ftUnknown;
}

bool IsBlankStatement(const UnicodeString& Statement) {
    TScanner scanner(Statement, 0, 0, 1);
    UnicodeString ignored;
    scanner.SkipBlanksAndComments(ignored);
    return scanner.AtEnd();
}

void TVORKELParams::ScanStatement(const UnicodeString& SQL, int32_t& Position, UnicodeString& Statement,
                                  bool CollectParams, int32_t& StartLine, int32_t& StartColumn, int32_t& Line,
                                  int32_t& Column) {
    // 1. The line start is where the current column counts from, so that a
    // statement that shares its line with the one before still has its
    // column in the line.
    if (CollectParams) Clear();
    const std::size_t start = Position > 0 ? static_cast<std::size_t>(Position - 1) : 0;
    StartLine = Line;
    StartColumn = Column;
    const std::size_t lineStart = start + 1 >= static_cast<std::size_t>(Column > 0 ? Column : 1)
                                      ? start + 1 - static_cast<std::size_t>(Column > 0 ? Column : 1)
                                      : 0;
    TScanner scanner(SQL, start, lineStart, Line);
    // 2.
    Statement.clear();
    Statement.reserve(256);
    while (true) {
        scanner.SkipBlanksAndComments(Statement);
        if (scanner.AtEnd()) break;
        const char16_t c = scanner.Current();
        if (c == u'\'' || c == u'"') {
            scanner.CopyQuoted(Statement);
        } else if (c == u'[') {
            scanner.CopyBracketed(Statement);
        } else if (c == u':') {
            scanner.Advance();
            const UnicodeString name = scanner.ReadName();
            TFieldType type = ftUnknown;
            if (!scanner.AtEnd() && scanner.Current() == u':' && scanner.Next() == u':') {
                scanner.Advance();
                scanner.Advance();
                type = ParamTypeFromName(scanner.ReadRun());
            }
            if (CollectParams && !name.empty()) CreateParam(type, name);
            Statement += u'?';
        } else if (c == u';') {
            scanner.Advance();
            scanner.SkipBlanksAndComments(Statement);
            break;
        } else {
            scanner.CopyPlainRun(Statement);
        }
    }
    // 3. and 4.
    Position = static_cast<int32_t>(scanner.FPosition()) + 1;
    Line = scanner.Line();
    Column = static_cast<int32_t>(scanner.FPosition() - scanner.LineStart()) + 1;
}

}  // namespace vorkeltb
