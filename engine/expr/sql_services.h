// What the expression language asks of the SQL processor, declared here so
// that the expression library does not depend on it: the statement manager
// that owns a parser (its `?` parameter list, and making query managers), the
// query managers that sub-selects become, and the source tables a statement
// reads (the type checker adds the one that LASTAUTOINC and IDENT_CURRENT
// name). The SQL processor implements these classes in classes that also
// derive from TVORKELBaseObject (the parser and the tokens refer to them as
// such); tests use small doubles.
//
// Ownership: a query manager made by CreateQueryManager belongs to its caller
// until it is handed to AddSubQuery, which owns it from then on; a source
// table made by CreateSourceTable likewise until AddExtraTable. The parameter
// list does not own its tokens (the statement's trees do). Locks: none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/tree/expr_token.h"
#include "engine/storage/files/cursor_services.h"

namespace vorkellb {

// Scoped, since the subtype codes of the engine's data types have an stNone too.
enum class TVORKELSubSelectType : uint8_t { stNone = 0, stInsertSelect = 1, stSubSelect = 2 };

// A table a statement reads, as the expression language sees it.
class TVORKELSourceTableServices {
public:
    virtual ~TVORKELSourceTableServices() = default;

    // The writer of FTableName: / becomes \, the bare file name is kept
    // without the data-file extension, and the database is taken from a path
    // in the name or else from the statement's. No effect while the table's
    // cursor is open.
    virtual void ResolveTableName(const std::string& TableName) = 0;

    // The table's open cursor (null until the query opens it); not owned.
    vorkelen::TVORKELCursorServices* FCursor = nullptr;
    std::string FTableName;
};

// One query (or sub-query) of a statement, as the grammar and the type
// checker see it.
class TVORKELQueryManagerServices {
public:
    virtual ~TVORKELQueryManagerServices() = default;

    // A new source table whose owner is this query manager, with an empty
    // join list; it belongs to the caller until AddExtraTable.
    virtual std::unique_ptr<TVORKELSourceTableServices> CreateSourceTable() = 0;
    // Appends a table to ExtraTables, the tables the statement reads besides
    // its FROM tables, which owns it; the query opens it with its other tables.
    virtual void AddExtraTable(std::unique_ptr<TVORKELSourceTableServices> Table) = 0;

    // Appends a sub-query to this query's SubQueries, which owns it.
    virtual void AddSubQuery(std::unique_ptr<TVORKELQueryManagerServices> NewSubQuery) = 0;

    // Parses one statement starting at the shared parser's current token (for
    // a sub-select the keyword SELECT) and leaves the parser on the first token
    // after it (for a sub-select the closing parenthesis); records
    // CallingQuery as its parent and sets StatementText. Does nothing when the
    // query is already open. Raises the parser's parse errors.
    virtual void ParseQuery(TVORKELQueryManagerServices* CallingQuery) = 0;

    // For a sub-select: filters the sub-query's result cursor (FResultCursor)
    // down to the rows whose selected column equals the value that NextToken,
    // an IN (SELECT ...) or NOT IN (SELECT ...) token of the outer expression,
    // tests for the current outer row, and activates that filter. Raises what
    // the cursor's filter operations raise. The SQL processor's query managers
    // override it; the default leaves the result cursor as it is.
    virtual void BuildSubSelectFilter(TVORKELExprToken* NextToken) { static_cast<void>(NextToken); }

    // The result cursor of a sub-query (null until the query runs); not owned.
    vorkelen::TVORKELCursorServices* FResultCursor = nullptr;
    bool WantLiveResult = false;
    TVORKELSubSelectType SubSelectType = TVORKELSubSelectType::stNone;
    // The text from the statement's first token to the end of its last.
    std::string StatementText;
};

// The statement manager that owns a parser, as the grammar sees it.
class TVORKELStatementManagerServices {
public:
    virtual ~TVORKELStatementManagerServices() = default;

    // A new, empty query manager whose owner is this statement manager.
    virtual std::unique_ptr<TVORKELQueryManagerServices> CreateQueryManager() = 0;

    // Every `?` token of the statement in the order of the text; not owned.
    std::vector<TVORKELExprToken*> ConstantParameters;
};

}  // namespace vorkellb
