// The creation scripts of Hanakiro's tables, exactly as the program runs
// them: lines end with a single carriage return, KINSEN's primary-key line
// keeps its trailing blank, and the last lines of the KINSEN and KAMOKU
// scripts have no line end.
#include "app/data/dtm_hanakiro.h"

namespace hanakiro {

const char16_t* const kJPDiaryScript =
    u"CREATE TABLE IF NOT EXISTS \"JPDiary\"\r"
    u"(\r"
    u"   \"Date\" DATE,\r"
    u"   \"Weather\" VARCHAR(40),\r"
    u"   \"Received\" VARCHAR(80),\r"
    u"   \"Sent\" VARCHAR(80),\r"
    u"   \"Diary\" MEMO,\r"
    u"   \"Picture\" GRAPHIC,\r"
    u"   PRIMARY KEY (\"Date\") COMPRESS NONE\r"
    u"USER MAJOR VERSION 1\r"
    u");\r";

const char16_t* const kKinsenScript =
    u"CREATE TABLE IF NOT EXISTS \"KINSEN\"\r"
    u"(\r"
    u"   \"年月日\" DATE,\r"
    u"   \"カウンタ\" AUTOINC,\r"
    u"   \"コード\" CHARACTER(4),\r"
    u"   \"区分\" CHARACTER(10),\r"
    u"   \"摘要\" CHARACTER(40),\r"
    u"   \"入金\" FLOAT,\r"
    u"   \"出金\" FLOAT,\r"
    u"   \"残高\" FLOAT,\r"
    u"PRIMARY KEY (\"年月日\",\"カウンタ\") \r"
    u"USER MAJOR VERSION 1\r"
    u");\r"
    u"CREATE INDEX IF NOT EXISTS \"コードカウント\" ON \"KINSEN\" (\"コード\",\"年月日\",\"カウンタ\");\r"
    u"CREATE INDEX IF NOT EXISTS \"コード\" ON \"KINSEN\" (\"コード\");\r"
    u"CREATE INDEX IF NOT EXISTS \"カウンタ\" ON \"KINSEN\" (\"カウンタ\");";

const char16_t* const kKamokuScript =
    u"CREATE TABLE IF NOT EXISTS \"KAMOKU\"\r"
    u"(   \"コード\" CHARACTER(4),\r"
    u"    \"勘定科目\" CHARACTER(20),\r"
    u"PRIMARY KEY (\"コード\")\r"
    u");";

const char16_t* const kDiaryDateDisplayFormat = u"yyyy\"年\"mm\"月\"dd\"日 (\"aaa\")\"";

}  // namespace hanakiro
