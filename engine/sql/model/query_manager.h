// TVORKELQueryManager: one SQL statement, sub-select, INSERT ... SELECT query
// or operand of UNION, INTERSECT or EXCEPT, from parsing to the end of its
// execution: its kind, source tables, select list, clauses and options, the
// definitions of a table or index to create, and its result.
//
// The statement parsers (engine/sql/parser) fill it from the statement
// manager's expression parser: ParseQuery reads one statement starting at
// the parser's current token. Every syntax error raises engine error 11949
// at the offending token and leaves the query partly filled; freeing it then
// frees everything it holds.
//
// Ownership: the statement manager owns the top query; every other query
// belongs to the query it was added to (SubQueries, MergeQueries). The lists
// marked owning below own their items; the condition trees, the text-index
// definition, the field and index definitions and the result cursor (unless
// the result is in place) are owned. StatementManager and ParentQuery are
// references. Locks: none; one thread per statement.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/tree/expr_token.h"
#include "engine/expr/sql_services.h"
#include "engine/sql/sources/source_table.h"
#include "engine/expr/eval/expr_evaluator.h"
#include "engine/sql/model/sql_types.h"
#include "engine/sql/model/statement_elements.h"
#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/support/lists/object_list.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/string_list.h"

namespace vorkellb {
class TVORKELExprParser;
class TVORKELExprVerifier;
}  // namespace vorkellb

namespace vorkelcn {
class TVORKELFieldDefinition;
class TVORKELIndexDefinition;
}  // namespace vorkelcn

namespace vorkelen {
class TVORKELCursor;
class TVORKELDatabaseManager;
class TVORKELSessionManager;
}  // namespace vorkelen

namespace vorkelsq {

class TVORKELSourceReadHold;
class TVORKELStatementManager;

class TVORKELQueryManager : public vorkellb::TVORKELBaseObject, public vorkellb::TVORKELQueryManagerServices {
public:
    static constexpr int32_t MaxFieldDefinitions = 1024;
    static constexpr int32_t MaxIndexDefinitions = 32;

    explicit TVORKELQueryManager(TVORKELStatementManager* Owner);
    ~TVORKELQueryManager() override;

    // ---- Services the expression grammar and type checker use --------------
    std::unique_ptr<vorkellb::TVORKELSourceTableServices> CreateSourceTable() override;
    void AddExtraTable(std::unique_ptr<vorkellb::TVORKELSourceTableServices> Table) override;
    void AddSubQuery(std::unique_ptr<vorkellb::TVORKELQueryManagerServices> NewSubQuery) override;
    // Parses one statement starting at the parser's current token (see the
    // file comment); nothing when the query is open.
    void ParseQuery(vorkellb::TVORKELQueryManagerServices* CallingQuery) override;

    void AddSubQuery(TVORKELQueryManager* NewSubQuery);
    void AddMergeQuery(TVORKELQueryManager* NewMergeQuery);

    // The statement manager's execution error (11950).
    [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;
    // Asks the session manager for the right the statement kind needs on the
    // database; the transaction statements need none.
    void DoCheckRights(vorkelen::TVORKELDatabaseManager* Database) const;
    // The right a statement kind needs; false for the transaction statements.
    static bool RightOfQueryType(uint8_t QueryType, TDatabaseRight& Right);

    // Orderings of source tables for TVORKELObjectList::Sort.
    static int32_t CompareOutputOrder(vorkellb::TVORKELBaseObject* L, vorkellb::TVORKELBaseObject* R);
    static int32_t CompareJoinOrder(vorkellb::TVORKELBaseObject* L, vorkellb::TVORKELBaseObject* R);

    // ---- Properties ----------------------------------------------------------
    TVORKELStatementManager* StatementManager() const { return FStatementManager; }
    vorkelen::TVORKELSessionManager* SessionManager() const;
    vorkelen::TVORKELDatabaseManager* DatabaseManager() const;
    TVORKELQueryManager* ParentQuery() const { return FParentQuery; }
    uint8_t QueryType() const { return FQueryType; }
    vorkellb::TVORKELObjectList& SubQueries() { return FSubQueries; }
    vorkellb::TVORKELObjectList& MergeQueries() { return FMergeQueries; }
    TVORKELSourceTable* MasterSourceTable() const;
    vorkellb::TVORKELObjectList& SourceTables() { return FSourceTables; }
    vorkellb::TVORKELObjectList& ExtraTables() { return FExtraTables; }
    vorkellb::TVORKELObjectList& JoinExpressions() { return FJoinExpressions; }
    vorkellb::TVORKELObjectList& ResultFields() { return FResultFields; }
    vorkellb::TVORKELObjectList& HiddenResultFields() { return FHiddenResultFields; }
    double ExecutionTime() const { return FExecutionTime; }
    bool IsOpen() const { return FIsOpen; }
    bool GroupedResult() const { return FGroupedResult; }
    bool IsLiveResult() const { return FLiveResult; }
    bool InPlaceResult() const { return FInPlaceResult; }
    int32_t RowsAffected() const { return FRowsAffected; }
    bool SelectAllColumns() const { return FSelectAllColumns; }
    uint32_t LocaleID() const { return FLocaleID; }
    uint8_t ProgressPercent() const;
    platform::TStringList& TransactionTables() { return *FTransactionTables; }
    bool GeneratePlan() const;
    // SubSelectType, WantLiveResult, StatementText and ResultCursor are the
    // read-write members of TVORKELQueryManagerServices.

    TVORKELSourceTable* SourceTable(int32_t Index) const {
        return static_cast<TVORKELSourceTable*>(FSourceTables.GetObjectAt(Index));
    }
    TVORKELResultField* ResultField(int32_t Index) const {
        return static_cast<TVORKELResultField*>(FResultFields.GetObjectAt(Index));
    }

    // ---- Aggregates of the select list ---------------------------------------
    // Every aggregate of a select-list expression over aggregates becomes a
    // hidden result column (its tree a copy of the aggregate, completed by
    // ClassifyAggregate) that the aggregate token's DataSource names; a
    // column outside an aggregate raises "Invalid use of non-aggregated
    // column in expression".
    void ExtractAggregates(vorkellb::TVORKELExprToken* ExpToken);
    // Sets the column's calculation from its aggregate tree; an aggregate
    // inside the first argument raises "Invalid nesting of aggregate
    // functions".
    void ClassifyAggregate(TVORKELResultField* ResultField, const std::string& Literal);

    // ==== Source tables and joined rows (sources/source_rows.cpp) ================
    // Opens the source tables in list order (JoinOrder = position + 1); the
    // first cursor's locale becomes the statement's unless LOCALE set it.
    void OpenSourceTables();
    void OpenExtraTables();
    // The driver's joined reads; FirstJoinedRow is false at once when a scan
    // condition without columns is false.
    bool FirstJoinedRow();
    bool LastJoinedRow();
    bool NextJoinedRow();
    bool PriorJoinedRow();
    bool RefreshJoinedRow();
    void BuildAllJoinFilters();
    void ResetAllJoinFilters();
    // The column loader of every expression over source rows: the token's
    // DataSource names the source table whose current record is read;
    // RecordData is not used. A token without one reads NULL.
    void GetSourceColumnValue(const uint8_t* RecordData, vorkellb::TVORKELExprToken& ExpToken);
    const vorkellb::TVORKELEvaluateFieldEvent& SourceColumnLoader() const { return FSourceColumnLoader; }
    bool EvaluateScan();
    bool EvaluateTempScan();
    void EvaluateOnSourceRows(vorkellb::TVORKELExprToken* ExpToken);
    // A condition over the current source rows: true when its boolean is not 0.
    bool EvaluateCondition(vorkellb::TVORKELExprToken* ExpToken);
    void EvaluateConstant(vorkellb::TVORKELExprToken* ExpToken);
    // ANDs a condition (taken) into the WHERE condition.
    void AddWhereCondition(vorkellb::TVORKELExprToken* Condition);
    // Type-checks a join condition as a boolean expression.
    void VerifyJoinExpression(vorkellb::TVORKELExprToken* ExpToken, bool AllowUnknownTypes, bool SetupParameters);

    // ==== Result columns and result tables (results/) ===========================
    // results/select_list.cpp: the select list turned into result columns
    // (expansion of *, types, sources, names, aggregates and the checks of
    // set operations); every failure is a verifier error at its token.
    void AnalyzeSelectList();
    // Inserts the visible columns of SourceTable after index Position - 1
    // (Position counts them), each with a column token at Line and Column.
    void ExpandAllColumns(TVORKELSourceTable* SourceTable, int32_t& Position, int32_t Column, int32_t Line);
    // The source table of an alias (case-insensitive); with AllowEmptyName
    // an empty alias gives the driver. Null when none.
    TVORKELSourceTable* FindSourceTable(const std::string& AliasName, bool AllowEmptyName) const;
    void ReplaceAggregatesByResultColumns(vorkellb::TVORKELExprToken* ExpToken);
    void CheckOrderBy();
    void CheckGroupBy();
    void CheckDistinct();

    // results/result_names.cpp
    void MakeResultName(const std::string& SourceName, const std::string& ExplicitName, std::string& ResultName,
                        const TVORKELResultField* ResultField, TVORKELResultCalculation CalculationType) const;
    static void MakeNumberedResultName(const std::string& BaseName, int32_t Number, std::string& ResultName);
    // A column by its source name (with Alias, of that table) or, without
    // Alias, by its result name; calculated columns only when
    // IncludeCalculated. False when none.
    bool FindResultField(bool IncludeCalculated, const std::string& Name, uint16_t& ResultNum,
                         const std::string& Alias) const;
    TVORKELResultField* FindResultFieldByExpression(const vorkellb::TVORKELExprToken* ExpToken) const;

    // results/result_kind.cpp: what kind of result the statement gives.
    bool IsSingleRowResult() const;
    bool IsSimpleFunctionResult();
    void FindOrderByIndex();
    bool CanProduceLiveResult();
    // Whether a source table names the same database and table.
    bool ReadsTable(const TVORKELSourceTable* SourceTable) const;
    // Whether an enclosing INSERT, UPDATE or DELETE changes a table this
    // query reads.
    bool ReadsChangedTable() const;
    void SetupLiveFieldMapping();
    // The column loader over a result record (RecordData), by FieldNumber.
    void GetResultColumnValue(const uint8_t* RecordBuffer, vorkellb::TVORKELExprToken& ExpToken);
    bool EvaluateHaving(const uint8_t* RecordBuffer);
    void EvaluateOnResultRecord(TVORKELQueryManager* ResultQuery, const uint8_t* RecordBuffer,
                                vorkellb::TVORKELExprToken* ExpToken);

    // results/result_table.cpp: the result table's database, name and cursor
    // (not opened), and its creation from the result columns.
    void PrepareResultTable();
    void CreateResultTable();

    // ---- Fields, in declaration order -----------------------------------------
    TVORKELStatementManager* FStatementManager;
    TVORKELQueryManager* FParentQuery = nullptr;
    vorkellb::TVORKELObjectList FSubQueries{true};
    vorkellb::TVORKELObjectList FMergeQueries{true};
    bool FIsOpen = false;
    uint8_t FQueryType = qtNone;
    bool FNoCaseIndex = false;
    bool FUniqueIndex = false;
    bool FUsingParentheses = false;
    double FExecutionTime = 0;
    int32_t FRowsAffected = 0;
    int32_t FMaxNumOfRows = -1;
    bool FDistinctResult = false;
    bool FHasAggregateCalcs = false;
    bool FHasAvgs = false;
    bool FHasStdDevs = false;
    bool FHasRunSums = false;
    bool FHasExpressions = false;
    bool FHasBlobExpressions = false;
    bool FHasScanExpressions = false;
    bool FHasTempScanExpressions = false;
    bool FJoinedResult = false;
    bool FNoJoinOptimizations = false;
    bool FJoinOptimizeCosts = false;
    bool FNoWhereJoins = false;
    bool FHasWhereExpression = false;
    bool FHasHavingExpression = false;
    bool FOrderedResult = false;
    bool FAutoOrderedResult = false;
    bool FOrderByExistingIndex = false;
    uint8_t FOrderByIndexPos = 0;
    // An index of the driver whose order, read from its end, is the ORDER
    // BY's: a canned result may read its rows in that order, so that they
    // reach the result already sorted (the result's own index still decides
    // the order).
    bool FOrderByWalkIndex = false;
    uint8_t FOrderByWalkIndexPos = 0;
    bool FOrderByContainsExpressions = false;
    vorkellb::TVORKELObjectList FOrderByFields{true};
    bool FOrderByCaseInsensitive = false;
    bool FGroupedResult = false;
    vorkellb::TVORKELObjectList FGroupByFields{true};
    bool FSingleRowResult = false;
    bool FSimpleFunctionResult = false;
    uint8_t FSimpleFunctionIndexPos = 0;
    bool FHavingResult = false;
    bool FLiveResult = false;
    bool FInPlaceResult = false;
    TVORKELMergeType FMergeType = mtNone;
    std::string FResultTableName;
    std::string FNewResultTableName;
    bool FResultExclusive = false;
    std::string FResultIndexName;
    std::string FResultFile;
    char FDelimiter = ',';
    bool FHeaders = false;
    std::unique_ptr<platform::TStringList> FFields;  // created on first use
    std::string FDateFormat = "yyyy-mm-dd";
    std::string FTimeFormat = "hh:mm:ss.zzz ampm";
    char FDecSeparator = '.';
    bool FForceIndexRebuild = false;
    vorkelen::TVORKELDatabaseManager* FResultDatabaseManager = nullptr;
    // A temporary in-memory result table that its session may keep for reuse
    // once freed: every argument of its creation, and its record size, field
    // and index counts when it was made (a table changed since is not kept).
    // Empty when it may not be kept.
    std::string FResultShape;
    uint16_t FResultRecordSize = 0;
    uint16_t FResultFieldCount = 0;
    uint8_t FResultIndexCount = 0;
    // The temporary result table is empty as made or taken and not yet
    // filled, so its first run need not empty it.
    bool FResultEmpty = false;
    // How BuildResultRecord writes each column (by its position in the
    // select list), found at the column's first row: the field look-ups cost
    // more than a copy. Kept while the result and source cursors stay, and
    // forgotten at the start of each execution.
    struct TColumnCopy {
        const vorkelen::TVORKELCursor* Result = nullptr;
        const vorkelen::TVORKELCursor* Source = nullptr;
        const vorkelcn::TVORKELFieldDefinition* SourceField = nullptr;
        const vorkelcn::TVORKELFieldDefinition* Target = nullptr;
        uint16_t StoredOffset = 0;
        uint8_t Kind = 0;
    };
    std::vector<TColumnCopy> FColumnCopies;
    bool FHasBlobFields = false;
    vorkellb::TVORKELObjectList FSourceTables{true};
    vorkellb::TVORKELObjectList FExtraTables{true};
    vorkellb::TVORKELObjectList FLastSmallestTable{false};
    vorkellb::TVORKELObjectList FJoinExpressions{true};
    vorkellb::TVORKELObjectList FResultFields{true};
    vorkellb::TVORKELObjectList FHiddenResultFields{false};
    vorkellb::TVORKELObjectList FUpdateFields{true};
    vorkellb::TVORKELObjectList FUpdateValues{true};
    vorkellb::TVORKELObjectList FCreateFields{true};
    vorkellb::TVORKELObjectList FCreateIndexes{true};
    std::unique_ptr<TVORKELCreateIndex> FCreateTextIndex;
    bool FWhereCostSet = false;
    int64_t FTotalWhereCost = 0;
    vorkellb::TVORKELExprToken* FWhereExpressionTokens = nullptr;
    vorkellb::TVORKELExprToken* FHavingExpressionTokens = nullptr;
    vorkellb::TVORKELExprToken* FScanExpressionTokens = nullptr;
    vorkellb::TVORKELExprToken* FTempScanExpressionTokens = nullptr;
    int32_t FSubSelectFilterHandle = 0;
    bool FEncrypted = false;
    std::string FEncryptionPassword;
    uint32_t FLocaleID = 0;
    int32_t FIndexPageSize = 4096;
    int32_t FBlobBlockSize = 512;
    std::string FDescription;
    uint16_t FUserMajorVersion = 1;
    uint16_t FUserMinorVersion = 0;
    int32_t FLastAutoInc = -1;
    bool FNoBackups = false;
    int32_t FCommitInterval = 0;
    bool FCommitFlush = false;
    bool FEncryptedSet = false;
    bool FLocaleIDSet = false;
    bool FIndexPageSizeSet = false;
    bool FBlobBlockSizeSet = false;
    bool FDescriptionSet = false;
    bool FUserMajorVersionSet = false;
    bool FUserMinorVersionSet = false;
    bool FCommitIntervalSet = false;
    int32_t FTopRows = -1;
    bool FOnlyIfExists = false;
    bool FOnlyIfNotExists = false;
    std::unique_ptr<platform::TStringList> FStopWords;
    bool FStopWordsSet = false;
    vorkellb::TVORKELCharSet FSpaceChars;
    bool FSpaceCharsSet = false;
    vorkellb::TVORKELCharSet FIncludeChars;
    bool FIncludeCharsSet = false;
    bool FSelectAllColumns = false;
    std::unique_ptr<platform::TStringList> FTransactionTables;
    uint16_t FFieldCount = 0;
    // Only definition statements fill these: every other statement would
    // clear and walk the slots for nothing, so they are made on first use.
    class TFieldDefinitionSlots {
    public:
        using TSlot = std::unique_ptr<vorkelcn::TVORKELFieldDefinition>;
        TSlot& operator[](std::size_t Index) { return Slots()[Index]; }
        TSlot* data() { return Slots().data(); }
        void Clear() { FSlots.reset(); }

    private:
        std::array<TSlot, MaxFieldDefinitions>& Slots() {
            if (FSlots == nullptr) FSlots = std::make_unique<std::array<TSlot, MaxFieldDefinitions>>();
            return *FSlots;
        }
        std::unique_ptr<std::array<TSlot, MaxFieldDefinitions>> FSlots;
    };
    TFieldDefinitionSlots FFieldDefinitions;
    uint8_t FIndexCount = 0;
    std::array<std::unique_ptr<vorkelcn::TVORKELIndexDefinition>, MaxIndexDefinitions> FIndexDefinitions;
    bool FIdentityOnly = false;
    bool FStructureAltered = false;
    bool FContainsNonCalcFields = false;
    bool FContainsCalcFields = false;
    // The driver reads one key's range in this execution (ReadDriverByKey),
    // and its cursor was switched to that key's index by such a read.
    bool FDriverReadByKey = false;
    bool FDriverOnKeyIndex = false;
    std::vector<uint8_t> FDriverKeyRecord;

    // Frees the field definitions and the index definitions.
    void FreeFieldDefinitions();
    void FreeIndexDefinitions();

    // ==== Preparation (prepare/) =================================================
    // Prepares every sub-query, then every merge query, then this statement
    // by its kind; errors are the checker's 11949 at the offending token.
    void PrepareQuery();
    // prepare/prepare_ddl.cpp: the target of a data-definition or maintenance
    // statement (its database and a cursor on it, not opened), and the field
    // and index definitions of CREATE TABLE, CREATE INDEX and ALTER TABLE
    // (FFieldDefinitions from entry 0, FIndexDefinitions by index position).
    void PrepareTargetTable();
    void PrepareCreateTable();
    void PrepareCreateIndex();
    void PrepareAlterTable();
    // An index definition from a statement's index element, its columns
    // resolved against FFieldDefinitions (then "RecordID" -1, "RecordHash"
    // -2); TextIndex makes it the full-text index "Sys Text".
    void BuildIndexDefinition(vorkelcn::TVORKELIndexDefinition& Definition, TVORKELCreateIndex& Index,
                              bool TextIndex);
    [[noreturn]] void ExpectedColumnNameError(TVORKELCreateIndexField* Column, TVORKELCreateIndex& Index);
    // The engine's own definition-limit error (9492 fields, 9487 indexes and
    // key columns) with the target table's names.
    [[noreturn]] void DefinitionLimitError(uint16_t ErrorCode) const;

    // ==== Binding and statement preparation (prepare/binding.cpp, prepare_dml.cpp) ====
    // The source table of a column: with Alias the first table of that alias
    // that has the column ("*", or an empty name with AllowEmptyName, gives
    // the table itself); without one "*" (or an allowed empty name) gives the
    // driver and any other name the first table in join order that has it.
    // FieldNum receives the physical field number. Null when nothing matches.
    TVORKELSourceTable* FindSourceTable(const std::string& Alias, const std::string& FieldName, uint16_t& FieldNum,
                                        bool AllowEmptyName) const;
    // The first table of the alias (case-insensitive); empty: the driver.
    TVORKELSourceTable* FindSourceTableByAlias(const std::string& Alias) const;
    // Column-binding callbacks of the type checker; false for an unknown column.
    bool BindSourceColumn(vorkellb::TVORKELExprToken& Token);
    bool BindStatementColumn(vorkellb::TVORKELExprToken& Token);
    bool BindAggregateArgumentColumn(vorkellb::TVORKELExprToken& Token);
    bool BindResultColumn(vorkellb::TVORKELExprToken& Token);
    // Installs one of the callbacks above on the statement's type checker.
    void SetColumnBinder(bool (TVORKELQueryManager::*Binder)(vorkellb::TVORKELExprToken&));
    // Condition checks: bind, verify, then require a BOOLEAN of subtype 0.
    void VerifyWhereExpression(bool AllowUnknownTypes, bool SetupParameters);
    void VerifyScanExpression(bool AllowUnknownTypes, bool SetupParameters);
    void VerifyHavingExpression(bool ResultPass);
    void VerifyCondition(vorkellb::TVORKELExprToken* Condition, bool AllowUnknownTypes, bool SetupParameters);
    void PrepareSelect();
    void PrepareInsert();
    void PrepareUpdate();
    void PrepareDelete();
    // UPDATE and DELETE share everything but the update columns.
    void PrepareUpdateOrDelete(bool UpdateColumns);
    void PrepareHaving();
    void ResolveUpdateColumns(bool AllowAllColumns);
    void VerifyUpdateValues(bool AllowUnknownTypes, bool SetupParameters);
    void BuildInsertSelectValues();
    void BindHavingAggregates();
    // The server session's check of the user's right for the statement kind.
    void CheckServerRights();

    // ==== Join graph and WHERE joins (prepare/join_graph.cpp, where_joins.cpp) ====
    // Alias sets: "", one alias, or aliases joined by ";".
    bool GetExpressionAliases(vorkellb::TVORKELExprToken* Token, std::string& Aliases);
    static bool CombineAliases(const std::string& A, const std::string& B, std::string& Result);
    bool HasJoinComparison(vorkellb::TVORKELExprToken* Token);
    void AddCartesianJoins();
    void AddJoinExpressions(bool AllowUnknownTypes);
    TVORKELSourceTable* FindJoinSourceTable(vorkellb::TVORKELExprToken* Token, TVORKELSourceTable* Target);
    // Every table the condition reads precedes (or is) Target; binds columns.
    bool ConditionPrecedesTarget(vorkellb::TVORKELExprToken* Token, const TVORKELSourceTable* Target);
    void ConvertRightOuterJoins();
    void ReverseJoin(TVORKELJoinType JoinType, TVORKELSourceTable* Table);
    void MoveSourceTable(TVORKELSourceTable* A, TVORKELSourceTable* V, bool Insert);
    void ExtractWhereJoins(bool NoWhereJoins);
    void RemoveRedundantJoins();
    void SortSourceTables();
    void NumberJoinOrders();
    void ReduceJoins();
    void VerifyJoins(bool AllowUnknownTypes, bool SetupParameters);
    void AddScanCondition(vorkellb::TVORKELExprToken* Condition);
    void AddTempScanCondition(vorkellb::TVORKELExprToken* Condition);
    TVORKELSourceTable* FindJoinSource(TVORKELJoinType JoinType, const TVORKELSourceTable* Table) const;
    bool HasInnerJoinSource(const TVORKELSourceTable* Table) const;
    bool ChainHasJoinType(TVORKELJoinType JoinType, const TVORKELSourceTable* Table) const;
    TVORKELSourceTable* FindJoinChainRoot(TVORKELSourceTable* Table) const;
    bool IsTargetOfOtherJoin(const TVORKELJoin* Join, const TVORKELSourceTable* Table) const;
    bool IsJoinedThrough(const TVORKELSourceTable* Source, const TVORKELSourceTable* Table) const;

    // ==== Join ordering and WHERE optimisation at execution (prepare/join_order.cpp,
    // where_optimizer.cpp) ====
    vorkellb::TVORKELOptimizeLevel GetJoinOptimizeLevel();
    bool CanReorderJoins();
    // The candidate driver (see CanReorderJoins); null when none.
    TVORKELSourceTable* FindSmallestTable(bool StopAtJoinScan) const;
    TVORKELSourceTable* MakeSmallestTableDriver();
    void MakeDriver(TVORKELSourceTable* Table);
    bool JoinConditionsValid();
    void OptimizeJoinOrder();
    void DescribeJoins(std::string& Text);
    void AddWherePlanHeader(bool OptimizedOnly);
    void OptimizeWhere(bool OptimizedOnly);
    // A canned SELECT of one table whose whole WHERE clause is an equality
    // between a column that alone keys a unique index and a value of the
    // column's own type reads at most one row: its driver is set to that
    // key's range on the index instead of being filtered. True when the
    // driver reads by key in this execution; the first pass decides.
    bool ReadDriverByKey(bool OptimizedOnly);
    void OptimizeWhereNode(bool OptimizedOnly, vorkellb::TVORKELExprToken* Token);
    void OptimizeWhereCondition(bool OptimizedOnly, vorkellb::TVORKELExprToken* Condition, TVORKELSourceTable* Table);

    // ==== Execution (execute/) ====================================================
    // Runs the prepared statement (execute/execute_query.cpp): false when an
    // abort stopped a row generation. ResultSet receives the result cursor of
    // a SELECT, null for every other kind.
    bool ExecuteQuery(vorkelen::TVORKELCursor*& ResultSet);
    void SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool SendProgress);
    // execute/execute_ddl.cpp: one operation per data-definition, maintenance
    // and transaction statement; each leaves the target cursor closed.
    void ExecuteDefinitionStatement();
    // EXPORT TABLE and IMPORT TABLE on the target cursor.
    void ExecuteTransfer(vorkelen::TVORKELCursor& Cursor);
    // Whether the statement manager has a data-loss handler.
    bool DataLostHandled() const;
    // The target cursor of a data-definition or maintenance statement.
    vorkelen::TVORKELCursor* TargetCursor() const;

    // The common start of SELECT, INSERT, UPDATE and DELETE: costs reset,
    // join filters and every source cursor's filters dropped, temporary scan
    // conditions freed, the checks that depend on parameters repeated, and,
    // with RefreshTables, "Tables Involved" and the extra tables refreshed
    // (an extra table without a cursor raises "Illegal use of LASTAUTOINC()
    // or IDENT_CURRENT() functions").
    void StartExecution(bool RefreshTables);
    // The INSERT and UPDATE values and the WHERE, scan and join conditions
    // are checked again only when a parameter's type, size or null flag
    // differs from the last check that passed (the check's outcome depends
    // on nothing else of a parameter that stands alone or whose operator
    // checks types alone: a comparison, arithmetic, a logical operator,
    // BETWEEN or LIKE).
    bool ParameterChecksStand() const;
    void KeepParameterChecks();
    struct TCheckedParameter {
        uint8_t DataType = 0;
        uint8_t SubType = 0;
        uint8_t DataDecimals = 0;
        bool IsNull = false;
        int32_t DataSize = 0;
    };
    std::vector<TCheckedParameter> FCheckedParameters;
    bool FParametersChecked = false;
    // The read hold of the SELECT being executed, from its start until its
    // row walk holds the tables (engine/sql/execute/select/joined_row_walk.h).
    TVORKELSourceReadHold* FSourceReadHold = nullptr;

    // ==== Execution of SELECT (execute/select/) ===================================
    // Runs a prepared SELECT after the common start: a live result gets its
    // WHERE filters, a canned one its rows. False when an abort stopped the
    // row generation (the rows made so far stay).
    bool ExecuteSelect();

    // The canned result's cursor (FResultCursor).
    vorkelen::TVORKELCursor& CannedResultCursor() const;

    // ---- Result records (execute/select/result_record.cpp) ------------------------
    // Builds the result record of the current joined row into Record (a
    // buffer of the result cursor's record size), for every row generator:
    // InitRecord; then each column that is not an expression from its source
    // column of the current source rows: a BLOB is copied whole into a BLOB
    // column (other column types keep InitRecord's value; a COUNT counts it),
    // a NULL makes the column NULL (COUNT(*) counts every row), a LIST column
    // receives the value's text, any other value goes through
    // StoreResultValue; then each computed column that is not an aggregate
    // expression, evaluated on the current source rows (its first 512 bytes;
    // a BLOB column gets the value's text, strings up to their terminating
    // zero, or its bytes). Aggregate expressions are left for the finished
    // result record. BLOB values written here stay open on the result cursor
    // until the record is appended (which writes them) or released
    // (ReleaseBlobHandles (Record, false)); ReleaseResultBlobs does both
    // jobs' cleanup on every path.
    void BuildResultRecord(uint8_t* Record);
    // Stores one non-NULL value (DataSize bytes of DataType, at most 513 are
    // taken) into Column of Record as its calculation wants it: AVG the value
    // widened and 1 in its hidden count column; STDDEV the value as a float in
    // its hidden sum column, its square in the column and 1 in the count;
    // SUM and RUNSUM the value widened (SMALLINT and WORD to 32 bits, INTEGER
    // to 64 bits, which is the column's type); COUNT 1; MIN, MAX and no
    // calculation the value converted to the column's type when it differs.
    void StoreResultValue(const TVORKELResultField& Column, uint8_t* Record, const uint8_t* Value, uint8_t DataType,
                          uint16_t DataSize, uint8_t DataDecimals);
    // Makes Data the whole content of BLOB column FieldNum of Record (opened
    // for writing on the result cursor; see BuildResultRecord).
    void WriteResultBlob(uint16_t FieldNum, uint8_t* Record, const void* Data, int64_t Size);

    // ---- Row generation (execute/select/execute_select.cpp) ------------------------
    // The stop test before a generator keeps another row, RowsKept rows being
    // kept so far: MaxNumOfRows reached, or TOP n reached when nothing after
    // the walk can change which rows are first (no merge queries, HAVING,
    // grouping or DISTINCT, and no temporary order). Used by the plain and
    // distinct generators; the grouped generators read every row and trim
    // the finished result instead (TrimResultToTop, MaxNumOfRows).
    bool RowGenerationStops(int32_t RowsKept) const;
    // Deletes rows from the end of the result's primary index until at most
    // Rows remain (nothing for Rows < 0); the index is the primary one after.
    void TrimResultToRows(int32_t Rows);
    // TOP n on a finished result (grouped, distinct and merged results).
    void TrimResultToTop() { TrimResultToRows(FTopRows); }
    // Appends Record to the result (RefreshFilter, SetRecordHash as asked,
    // SkipKeyChecks, SkipAutoInc), releasing its open BLOB values on every
    // path.
    void AppendResultRecord(uint8_t* Record, bool SetRecordHash);
    // Whether the result is this statement's own table, filled here alone
    // (no INTO table, no server, no filter or range on it).
    bool ResultIsPrivate();
    // The generators of this folder; each returns false when aborted.
    bool GeneratePlainRows();
    // Plain rows read through the ORDER BY's walk index (walked_rows.cpp):
    // used where it gives exactly the rows and order that reading the driver
    // in physical order gives.
    bool CanWalkOrderIndex() const;
    // Puts the driver on the walk index before the WHERE filters are built
    // for it (or back on physical order when the walk does not apply).
    void SetDriverOrderForWalk();
    bool GenerateWalkedPlainRows();
    bool GenerateDistinctRows();
    void GenerateIdentityRow();

    // ---- IN (SELECT ...) filters (execute/select/sub_select_filter.cpp) -----------
    void BuildSubSelectFilter(vorkellb::TVORKELExprToken* NextToken) override;

    // ==== Aggregates and set operations (execute/aggregate/) ======================
    // Row generators of grouped results, called by ExecuteSelect with the
    // result cursor emptied and the joins ready; false when an abort stopped
    // the walk (the rows made so far stay). Aggregation always reads every
    // row; TOP and MaxNumOfRows trim the finished result.
    // aggregate/grouped_rows.cpp: one row per "GroupBy" key, then running
    // sums, the finished AVG, STDDEV and aggregate expressions, HAVING, trims.
    bool GenerateGroupedRows();
    // aggregate/single_row.cpp: aggregates without GROUP BY; one row, or
    // none when HAVING is false for it.
    bool GenerateSingleGroupedRow();
    // aggregate/set_operations.cpp: UNION, INTERSECT and EXCEPT of the merge
    // queries' results into this query's result, then TOP.
    bool ExecuteSetOperations();
    // aggregate/aggregate_merge.cpp: on result records of the result cursor.
    // Merges the calculated columns of Row into Accumulator (Row's open
    // BLOB values are released afterwards).
    void MergeAggregates(uint8_t* Accumulator, uint8_t* Row);
    // AVG and STDDEV finished, COUNT of no values 0, aggregate expressions
    // evaluated and stored.
    void FinishAggregates(uint8_t* Record);
    // Whether a finished row needs FinishAggregates at all.
    bool NeedsFinishing() const;
    // Record's RUNSUM columns += Previous's running totals.
    void AddRunningSums(uint8_t* Record, const uint8_t* Previous);
    // The simple-function single row (COUNT(*) from the driver's record
    // count, MIN or MAX from an end of its index) built into Record; false
    // when every value is NULL.
    bool BuildSimpleFunctionRow(uint8_t* Record);


    // ==== Execution of INSERT, UPDATE and DELETE (execute/dml/) ===================
    // Each runs after the common start; false when an abort through the
    // progress callback ended it.
    bool ExecuteInsertValues();
    bool ExecuteInsertSelect();
    bool ExecuteUpdate();
    bool ExecuteDelete();

    // ---- The execution plan (execute/plan_writer.cpp) -------------------------------
    // Adds Text wrapped at 80 columns as one plan item (CR LF at each break).
    void AddPlanLine(const std::string& Text);
    // An empty plan item.
    void AddPlanBlank();
    void WritePlanHeader();
    void WritePlanClosing();
    // "Tables Involved": refreshes every source cursor, with its plan lines
    // only when a plan is asked for.
    void WriteTablesInvolved();
    void WriteResultSetPlan();
    void WriteScanPlan();
    void WriteJoinPlan();
    // The "Sub-Query Execution" section of an IN or NOT IN filter.
    void WriteSubQueryFilterPlan(const std::string& ExpressionText, bool Rewritten,
                                 vorkellb::TVORKELOptimizeLevel Level, int64_t Cost);

    // ---- Notification forwarders (execute/plan_writer.cpp) ----------------------------
    // Each calls the statement manager's callback of its kind when one is
    // assigned and does nothing otherwise.
    void DoAbortProgress(uint16_t PercentDone, bool& Abort);
    void DoProgress(uint16_t PercentDone);
    void DoSteppedProgress(const std::string& Step, uint16_t PercentDone);
    void DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking);
    void DoLog(const std::string& LogMessage);

private:
    // The source table a column token's DataSource names, or null: this
    // statement's own tables by identity (the one found last tried first),
    // any other (an outer statement's) by its type.
    TVORKELSourceTable* ColumnSourceTable(vorkellb::TVORKELBaseObject* Source);
    int32_t FLastColumnSource = 0;

    vorkellb::TVORKELEvaluateFieldEvent FSourceColumnLoader{
        [this](const uint8_t* RecordData, vorkellb::TVORKELExprToken& ExpToken) {
            GetSourceColumnValue(RecordData, ExpToken);
        }};

    // A set of keywords a clause tests the current identifier against.
    using KeywordList = std::initializer_list<std::string_view>;

    vorkellb::TVORKELExprParser& Parser() const;
    vorkellb::TVORKELExprVerifier& Verifier() const;
    bool IsTopQuery() const { return FParentQuery == nullptr; }
    void ReleaseResult();
    // Gives a temporary result table that may be kept to the session's kept
    // tables; false when it is not kept and is freed as usual.
    bool KeepResult();
    // Notes a new or taken temporary result table as empty, with its shape
    // (empty: never kept) and its counts.
    void NoteResultShape(std::string Shape, vorkelen::TVORKELCursor& Cursor);

    // ---- Common items (parser/parse_common.cpp) -------------------------------
    void RecognizeQueryType();
    void ParseEndOfStatement();
    bool CheckSymbolIn(KeywordList Words) const;
    // A table name: a name token, optionally "\" and a second one; Literal
    // receives the name as written.
    std::string ParseTableName(std::string* Literal = nullptr);
    std::string ParseNameToken(std::string_view Expected);
    int32_t ParseIntegerLiteral(std::string_view Expected = "Integer");
    // The correlation name after a table name: AS name, or a bare name token
    // that is none of EndWords; empty when there is none.
    std::string ParseCorrelationName(KeywordList EndWords, bool RefuseFull);
    TVORKELSourceTable* AddSourceTable(const std::string& TableName, int32_t Line, int32_t Column);
    void CheckDuplicateAlias(const std::string& Alias, TVORKELSourceTable* SourceTable);
    void ParseTableReferences(KeywordList EndWords);
    void ParseTableReference(KeywordList EndWords);
    void ParseJoins(int32_t OpenParentheses);
    void ParseWhere();
    void ParseCommitClause();
    void ParseJoinSwitches();
    void ParseLocale();
    void ParseEncrypted();
    void ParseSubQuery(TVORKELQueryManager* SubQuery);

    // ---- SELECT (parser/parse_select.cpp) -------------------------------------
    void ParseSelect();
    void ParseSelectItem();
    void ParseSelectOptions();
    void ParseGroupBy();
    void ParseOrderBy();
    void ParseSetOperations();
    void AddAutomaticOrderBy();
    // A GROUP BY or ORDER BY item: a column name or a select-list position.
    vorkellb::TVORKELExprToken* ParseOrderGroupItem(std::string& FieldName, std::string& AliasName,
                                                    uint16_t& FieldNum, std::string& Literal);

    // ---- INSERT, UPDATE, DELETE, transactions (parser/parse_dml.cpp) ----------
    void ParseInsert();
    void ParseUpdate();
    void ParseUpdateFromClause(TVORKELSourceTable* UpdateTable);
    void ParseDelete();
    void ParseStartTransaction();
    void ParseRollback();
    void ParseCommit();
    TVORKELUpdateField* ParseUpdateFieldItem();
    void AddAllColumnsUpdateField();

    // ---- Data definition (parser/parse_ddl.cpp) --------------------------------
    bool ParseIfExists(bool NotExists);
    void ParseCreateTable();
    void ParseCreateIndex();
    void ParseAlterTable();
    void ParseAlteration();
    void ParseColumnDefinition(TVORKELCreateField* Field, bool TypeRequired);
    void TakeDataType(TVORKELCreateField* Field, vorkellb::TVORKELExprToken* TypeToken);
    void ParseColumnAttributes(TVORKELCreateField* Field);
    std::string ParseConstantValue(std::string_view Expected);
    void AddColumnIndex(TVORKELCreateField* Field, bool Unique, int32_t Line, int32_t Column);
    TVORKELCreateIndex* ParseIndexConstraint(int32_t Line, int32_t Column);
    void ParseIndexColumnList(TVORKELCreateIndex* Index, bool AllowEmpty);
    void ParseIndexOptions(TVORKELCreateIndex* Index);
    void ParseTableOptions(bool AlterTable);
    std::string EvaluateTextOption();

    // ---- Maintenance (parser/parse_maintenance.cpp) ---------------------------
    void ParseMaintenance();
    void ParseTextOptions();
    char ParseCharacterOption();
    std::string ParseFormatString(std::string_view Expected);

    // The results of nested aggregates (parser/aggregates.cpp).
    void ExtractAggregateTokens(vorkellb::TVORKELExprToken* ExpToken);
};

}  // namespace vorkelsq
