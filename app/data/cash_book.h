// The work on the diary's tables that does not need a window: the running
// balance of the cash book and the diary's text search. Both move the given
// dataset; the callers hold the screen cursor and disable the controls.
#pragma once

#include "platform/core/text.h"

namespace platform {
class TDataSet;
}

namespace hanakiro {

// Writes the running balance into 残高 of every record of CashBook, in its
// order (date, then line number): the sum of 入金 − 出金 so far, kept in
// 80-bit extended precision and stored as a double; a null amount counts 0.
// A record whose balance changes is edited and posted by the move to the
// next one; one that holds its balance already is not written. An edit
// pending at the call is posted first. When a post of the recalculation
// fails, that record's edit is cancelled (its lock given back) and the
// failure raised: the records before it keep their new balance.
void RecalculateBalances(platform::TDataSet& CashBook);

enum class TDiaryHit { None, Diary, Other };

// Where Text occurs in Diary's current record: its Diary field, else
// Received or Sent (exact letter case; an empty text occurs nowhere).
TDiaryHit DiaryHit(platform::TDataSet& Diary, const platform::UnicodeString& Text);

// From the current record, moves down (or up) record by record to the first
// one where Text occurs, the current one excluded. None when the end (or
// beginning) is reached; the dataset then stands there.
TDiaryHit SearchDiary(platform::TDataSet& Diary, const platform::UnicodeString& Text, bool Down);

// The platform's Pos: the 1-based place of Text's first occurrence in In,
// 0 when there is none (an empty text is found nowhere).
std::size_t Pos(const platform::UnicodeString& Text, const platform::UnicodeString& In);

}  // namespace hanakiro
