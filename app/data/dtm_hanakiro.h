// TDtmHanakiro: the data module of Hanakiro. It owns every component that
// touches the data: the database component on the data folder, the five
// table components (diary, the day's cash lines linked to the diary, the
// accounts, and the whole cash book with its own accounts table), the query
// that creates missing tables, and the data sources the windows bind to.
//
// Its OnCreate (DataModuleCreate) decides the data folder, creates missing
// tables and opens them. Failures there are shown in dialogs and, where the
// program cannot go on, ask the application to end; start-up itself runs on.
// The components are freed in reverse order of creation, the database last.
// GUI thread only; the program-wide instance is DtmHanakiro.
#pragma once

#include <QObject>

#include <memory>

#include "platform/core/text.h"
#include "platform/db/component/component.h"
#include "platform/db/dataset/dataset.h"
#include "platform/ui/app/application.h"

namespace platform {
class TDataSet;
class TDataSource;
class TReport;
class TReportDataSet;
class TReportDesigner;
}  // namespace platform

namespace vorkeltb {
class TVORKELDatabase;
class TVORKELTable;
class TVORKELQuery;
}  // namespace vorkeltb

namespace hanakiro {

// The Date display format of the diary table.
extern const char16_t* const kDiaryDateDisplayFormat;

// The creation scripts of the three tables (CR line ends).
extern const char16_t* const kJPDiaryScript;
extern const char16_t* const kKinsenScript;
extern const char16_t* const kKamokuScript;

class TDtmHanakiro : public QObject, public platform::TCreatable {
    Q_OBJECT
public:
    TDtmHanakiro();
    ~TDtmHanakiro() override;

    void DoCreate() override { DataModuleCreate(); }

    void DataModuleCreate();
    void MakeAllTable();
    void AllTableSQLOpen();
    void DbTableDiaryAfterScroll(platform::TDataSet* DataSet);
    void DBTableKinsenItiranAfterScroll(platform::TDataSet* DataSet);
    // An edit or post refused because the record was changed elsewhere
    // (another Hanakiro, or the balance recalculation through the other
    // table component): the record is read again and the user told once the
    // current event is done; the next edit starts from the stored record.
    void RecordChangedElsewhere(platform::TDataSet* DataSet, platform::EDatabaseError& E,
                                platform::TDataAction& Action);
    // False when start-up found no usable data folder or could not open the
    // diary table: its one message is shown and the program is to end
    // without its windows.
    bool DataReady() const { return FDataReady; }
    // True when the tables opened read-only (the data folder is not writable).
    bool ReadOnlyData() const { return FReadOnlyData; }

    // Components, in creation order (owned by the module's component root).
    vorkeltb::TVORKELDatabase* DbDatabaseHanakiro;
    vorkeltb::TVORKELTable* DbTableDiary;
    vorkeltb::TVORKELTable* DbTableKinsen;
    platform::TDataSource* DsrDiary;
    platform::TDataSource* DsrKinsen;
    vorkeltb::TVORKELTable* DbTableKamoku;
    platform::TDataSource* DsrKamonku;
    vorkeltb::TVORKELQuery* QueryMakeTable;
    platform::TReport* frxReportDiary;
    platform::TReportDataSet* frxDBDsDiaryPrint;
    platform::TReportDataSet* frxDBDsKinsenPrint;
    platform::TReport* frxReportDiaryKinsen;
    platform::TReportDesigner* frxDesigner1;
    vorkeltb::TVORKELTable* DBTableKinsenItiran;
    platform::TDataSource* DsrTableKinsenItiran;
    vorkeltb::TVORKELTable* DBTableKamokuItiran;
    platform::TDataSource* DsrKanlkuItiran;

private:
    void CreateComponents();
    // Runs one creation script through QueryMakeTable.
    void RunScript(const char16_t* Script);

    std::unique_ptr<platform::TComponent> FComponents;
    bool FDataReady = false;
    bool FReadOnlyData = false;
};

}  // namespace hanakiro
