#include "app/data/cash_book.h"

#include <bit>
#include <cstdint>

#include "platform/core/byte_image.h"
#include "platform/db/dataset/dataset.h"
#include "platform/db/fields/field.h"
#include "platform/db/fields/native_read.h"

namespace hanakiro {

using namespace platform;

namespace {

// A float field's value with one read of the record: false for a null one,
// which leaves Value at 0. Another numeric type goes through AsFloat.
bool ReadFloat(const TField& Field, double& Value) {
    if (Field.DataType() != ftFloat) {
        const bool present = !Field.IsNull();
        Value = present ? Field.AsFloat() : 0.0;
        return present;
    }
    const TNativeRead read(Field);
    Value = read.Present() ? ReadLE<double>(read.Data()) : 0.0;
    return read.Present();
}

}  // namespace

void RecalculateBalances(TDataSet& CashBook) {
    TField* income = CashBook.FieldByName(u"入金");
    TField* expense = CashBook.FieldByName(u"出金");
    TField* balance = CashBook.FieldByName(u"残高");
    // An edit the user left pending is posted first, outside the care below:
    // when it fails it stays the user's to correct or cancel.
    if (CashBook.State() == dsEdit || CashBook.State() == dsInsert) CashBook.Post();
    try {
        CashBook.First();
        long double sum = 0;
        while (!CashBook.Eof()) {
            double in = 0, out = 0, stored = 0;
            ReadFloat(*income, in);
            ReadFloat(*expense, out);
            sum = sum + in - out;
            const double value = static_cast<double>(sum);
            // A line that already holds its balance, to the last bit, is left
            // as it is: no edit, no lock and no write of an unchanged record.
            if (!ReadFloat(*balance, stored) || std::bit_cast<uint64_t>(stored) != std::bit_cast<uint64_t>(value)) {
                CashBook.Edit();
                balance->SetAsFloat(value);
            }
            CashBook.Next();
        }
        if (CashBook.State() == dsEdit || CashBook.State() == dsInsert) CashBook.Post();
    } catch (...) {
        // The line whose post failed keeps its stored balance: the edit the
        // recalculation made is dropped, which gives back its record lock,
        // so that no edit nobody asked for waits in the list to be posted
        // later. The lines before it stay recalculated.
        if (CashBook.State() == dsEdit) {
            try {
                CashBook.Cancel();
            } catch (...) {
                // The post's failure is the one to report.
            }
        }
        throw;
    }
}

std::size_t Pos(const UnicodeString& Text, const UnicodeString& In) {
    if (Text.empty()) return 0;
    const std::size_t at = In.find(Text);
    return at == UnicodeString::npos ? 0 : at + 1;
}

TDiaryHit DiaryHit(TDataSet& Diary, const UnicodeString& Text) {
    if (Pos(Text, Diary.FieldByName(u"Diary")->AsString()) > 0) return TDiaryHit::Diary;
    if (Pos(Text, Diary.FieldByName(u"Received")->AsString()) > 0) return TDiaryHit::Other;
    if (Pos(Text, Diary.FieldByName(u"Sent")->AsString()) > 0) return TDiaryHit::Other;
    return TDiaryHit::None;
}

TDiaryHit SearchDiary(TDataSet& Diary, const UnicodeString& Text, bool Down) {
    TDiaryHit hit = TDiaryHit::None;
    if (Down) {
        if (!Diary.Eof()) Diary.Next();
        while (!Diary.Eof() && (hit = DiaryHit(Diary, Text)) == TDiaryHit::None) Diary.Next();
    } else {
        if (!Diary.Bof()) Diary.Prior();
        while (!Diary.Bof() && (hit = DiaryHit(Diary, Text)) == TDiaryHit::None) Diary.Prior();
    }
    return hit;
}

}  // namespace hanakiro
