// The program's one road to SQLite: a connection and a prepared statement that close and
// finalise themselves, with positional parameters and typed column reads. The cache
// database and the read of the legacy database both go through it. Failures carry
// SQLite's own text inside an AppError made by the caller's `ErrorFactory`, so each user
// words its messages as before ("缓存数据库操作失败：{}" and so on).
// Threading: a Connection and its Statements belong to one thread at a time (the cache
// uses them only under the workspace service's lock).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kithward_core::repositories::sqlite {

struct Closer {
    void operator()(sqlite3* db) const;
};
using Connection = std::unique_ptr<sqlite3, Closer>;

// Opens `path` with the sqlite3_open_v2 `flags`. The error is SQLite's text: the half-open
// connection's message, or the result code's text when there is no connection.
std::expected<Connection, std::string> open(const char* path, int flags);

// The connection's last error message.
std::string_view last_error(sqlite3* db);

// "Integer", "Real", "Text", "Blob" or "Null" for a SQLITE_* column type.
std::string_view column_type_name(int type);

// Turns SQLite's text of a failure into the caller's error.
using ErrorFactory = AppError (*)(std::string_view text);

// A prepared statement, finalised when dropped. It keeps the connection's raw pointer:
// the connection must outlive it.
class Statement {
  public:
    static Result<Statement> prepare(sqlite3* db, const char* sql, ErrorFactory error);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Result<void> bind(int index, std::string_view text);
    // None binds NULL.
    Result<void> bind(int index, std::optional<std::int64_t> value);
    Result<void> bind_blob(int index, std::string_view bytes);
    // The same without a copy, for rows written by the thousand: the bytes must stay in
    // place until the statement has run (run() and reset() clear every binding).
    Result<void> bind_in_place(int index, std::string_view text);
    Result<void> bind_blob_in_place(int index, std::string_view bytes);

    // True while a row is available.
    Result<bool> step();
    // Steps once (a statement without rows), then resets for the next use.
    Result<void> run();
    Result<void> reset();

    // SQLITE_INTEGER, SQLITE_TEXT, ... of the current row's column.
    int column_type(int index) const;
    // A TEXT column; another type fails with "Invalid column type {type} at index:
    // {index}, name: {name}".
    Result<std::string> text_column(int index) const;
    // An INTEGER or NULL column; another type fails as text_column does.
    Result<std::optional<std::int64_t>> optional_int_column(int index) const;
    // The column as bytes, whatever its type (NULL reads as empty); valid until the next
    // step. For comparisons only: typed reads go through text_column.
    std::string_view raw_text(int index) const;
    // A BLOB column's bytes, valid until the next step; nothing for any other type.
    std::optional<std::string_view> blob_column(int index) const;
    // An INTEGER column; nothing for any other type.
    std::optional<std::int64_t> int_column(int index) const;

  private:
    Statement(sqlite3* db, sqlite3_stmt* stmt, ErrorFactory error)
        : db_(db), stmt_(stmt), error_(error) {}
    Result<void> check(int rc) const;
    AppError column_type_error(int index) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    ErrorFactory error_;
};

}  // namespace kithward_core::repositories::sqlite
