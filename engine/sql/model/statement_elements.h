// The items of a statement's clauses, as the parser fills them and
// preparation completes them: select-list columns, INSERT and UPDATE columns
// and values, column and index definitions of CREATE and ALTER, ORDER BY and
// GROUP BY items.
//
// Ownership: each item belongs to a list of its query manager and owns its
// expression trees (freed with the item). QueryManager and SourceTable are
// references. Locks: none; a statement is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/tree/expr_token.h"
#include "engine/sql/model/sql_types.h"
#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/support/lists/object_list.h"

namespace vorkelsq {

class TVORKELQueryManager;
class TVORKELSourceTable;

using vorkellb::TVORKELBaseObject;
using vorkellb::TVORKELExprToken;

// The base of the items: the query manager they belong to.
class TVORKELStatementElement : public TVORKELBaseObject {
public:
    explicit TVORKELStatementElement(TVORKELQueryManager* Owner) : FQueryManager(Owner) {}
    TVORKELQueryManager* QueryManager() const { return FQueryManager; }

private:
    TVORKELQueryManager* FQueryManager;
};

// One column of the select list (or a hidden aggregate column).
class TVORKELResultField : public TVORKELStatementElement {
public:
    explicit TVORKELResultField(TVORKELQueryManager* Owner) : TVORKELStatementElement(Owner) {}
    ~TVORKELResultField() override;

    const std::string& FieldName() const { return FFieldName; }
    // A new name also becomes the ResultName while that is empty, unless the
    // name is "*".
    void SetFieldName(const std::string& Value);

    TVORKELSourceTable* SourceTable = nullptr;
    uint16_t FieldNum = 0;
    std::string AliasName;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t DataSize = 0;
    uint8_t DataDecimals = 0;
    std::string ResultName;
    bool AutoResultName = true;
    uint16_t ResultNum = 0;
    uint8_t ResultDataType = 0;
    uint8_t ResultSubType = 0;
    uint16_t ResultDataSize = 0;
    uint8_t ResultDataDecimals = 0;
    bool IsExpression = false;
    TVORKELResultCalculation CalculationType = rcNone;
    uint16_t CountNum = 0;
    uint16_t SumNum = 0;
    bool CountAll = false;
    std::string ListSeparator;
    bool IsHidden = false;
    bool IsAggregateExpression = false;
    std::string ExpressionLiteral;
    TVORKELExprToken* ExpressionTokens = nullptr;
    std::string ResultExpressionLiteral;
    TVORKELExprToken* ResultExpressionTokens = nullptr;

private:
    std::string FFieldName;
};

// One column of an INSERT or UPDATE.
class TVORKELUpdateField : public TVORKELStatementElement {
public:
    explicit TVORKELUpdateField(TVORKELQueryManager* Owner) : TVORKELStatementElement(Owner) {}
    ~TVORKELUpdateField() override;

    TVORKELSourceTable* SourceTable = nullptr;
    std::string FieldName;
    uint16_t FieldNum = 0;
    std::string AliasName;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t DataSize = 0;
    uint8_t DataDecimals = 0;
    std::string ExpressionLiteral;
    TVORKELExprToken* ExpressionTokens = nullptr;
};

// One value of an INSERT or UPDATE.
class TVORKELUpdateValue : public TVORKELStatementElement {
public:
    explicit TVORKELUpdateValue(TVORKELQueryManager* Owner) : TVORKELStatementElement(Owner) {}
    ~TVORKELUpdateValue() override;

    std::string ExpressionLiteral;
    TVORKELExprToken* ExpressionTokens = nullptr;
};

// One column of CREATE TABLE, or one column alteration of ALTER TABLE.
class TVORKELCreateField : public TVORKELStatementElement {
public:
    explicit TVORKELCreateField(TVORKELQueryManager* Owner) : TVORKELStatementElement(Owner) {}
    ~TVORKELCreateField() override;

    std::string FieldName;
    std::string NewFieldName;
    uint16_t FieldNum = 0;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t Length = 0;
    uint8_t Decimals = 0;
    std::string Description;
    bool DescriptionSet = false;
    bool Required = false;
    bool RequiredSet = false;
    uint8_t CharCase = 0;  // 0 no change, 1 lower, 2 upper
    bool CharCaseSet = false;
    uint8_t Compression = 0;
    bool CompressionSet = false;
    std::string MinimumValue;
    bool MinimumValueSet = false;
    std::string MaximumValue;
    bool MaximumValueSet = false;
    std::string DefaultValue;
    bool DefaultValueSet = false;
    bool AddField = false;
    bool RedefineField = false;
    bool DropField = false;
    int32_t AtPos = 0;  // the AT position as written; AtPosSet says whether one was
    bool AtPosSet = false;
    std::string ExpressionLiteral;
    TVORKELExprToken* ExpressionTokens = nullptr;  // the column name with its type
    std::string NewExpressionLiteral;
    TVORKELExprToken* NewExpressionTokens = nullptr;  // the new name (REDEFINE)
    bool OnlyIfExists = false;
    bool OnlyIfNotExists = false;
};

// One column of an index definition.
class TVORKELCreateIndexField : public TVORKELStatementElement {
public:
    explicit TVORKELCreateIndexField(TVORKELQueryManager* Owner) : TVORKELStatementElement(Owner) {}
    ~TVORKELCreateIndexField() override;

    std::string FieldName;
    bool Descending = false;
    std::string ExpressionLiteral;
    TVORKELExprToken* ExpressionTokens = nullptr;
};

// One index definition of CREATE TABLE, CREATE INDEX or ALTER TABLE, or the
// columns of a full-text index.
class TVORKELCreateIndex : public TVORKELStatementElement {
public:
    explicit TVORKELCreateIndex(TVORKELQueryManager* Owner)
        : TVORKELStatementElement(Owner), FieldsList(true) {}

    std::string IndexName;
    vorkellb::TVORKELObjectList FieldsList;  // of TVORKELCreateIndexField, owning
    bool Unique = false;
    bool CaseInsensitive = false;
    uint8_t CompressionLevel = 0;  // 0 none, 1 duplicate bytes, 2 trailing bytes, 3 full
    bool NoKeyStats = false;
    bool AddIndex = false;
    bool RedefineIndex = false;
    bool DropIndex = false;
    bool TextIndex = false;
    bool PrimaryKey = false;  // written as PRIMARY KEY
    int32_t Line = 0;
    int32_t Column = 0;

    int32_t FieldCount() const { return FieldsList.GetCount(); }
    TVORKELCreateIndexField* Field(int32_t Index) const {
        return static_cast<TVORKELCreateIndexField*>(FieldsList.GetObjectAt(Index));
    }
};

class TVORKELOrderByField : public TVORKELStatementElement {
public:
    explicit TVORKELOrderByField(TVORKELQueryManager* Owner) : TVORKELStatementElement(Owner) {}
    ~TVORKELOrderByField() override;

    std::string FieldName;
    std::string AliasName;
    uint16_t FieldNum = 0;  // a select-list position when the item was an integer
    bool Descending = false;
    std::string ExpressionLiteral;
    TVORKELExprToken* ExpressionTokens = nullptr;
};

class TVORKELGroupByField : public TVORKELStatementElement {
public:
    explicit TVORKELGroupByField(TVORKELQueryManager* Owner) : TVORKELStatementElement(Owner) {}
    ~TVORKELGroupByField() override;

    std::string FieldName;
    std::string AliasName;
    uint16_t FieldNum = 0;
    std::string ExpressionLiteral;
    TVORKELExprToken* ExpressionTokens = nullptr;
};

}  // namespace vorkelsq
