/*
 * Wraps SQLite's C API: open hands back an owning Connection or SQLite's own error text, and
 * Statement::prepare compiles one SQL statement that the caller then binds, steps and reads.
 * Inside a Statement, every failure becomes an AppError made by the ErrorFactory given to prepare,
 * fed with the connection's last error message. A statement is reused by binding, stepping, then
 * resetting; reset also clears the bindings, so bytes bound in place stop being referenced. Column
 * readers check the stored type first and report a mismatch through the same factory.
 */
#include "core/repositories/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

#include <fmt/core.h>

namespace kithward_core::repositories::sqlite {

void Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

std::expected<Connection, std::string> open(const char* path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path, &raw, flags, nullptr);
    // The handle is wrapped before rc is checked, so a handle SQLite returns with a failure is
    // still closed by Closer; the message is copied into the string before that happens.
    Connection db(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(std::string(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    return db;
}

std::string_view last_error(sqlite3* db) {
    return sqlite3_errmsg(db);
}

std::string_view column_type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_BLOB:
            return "Blob";
        case SQLITE_NULL:
            return "Null";
        default:
            // Every code other than the four listed, SQLITE_TEXT included, reads as "Text".
            return "Text";
    }
}

Result<Statement> Statement::prepare(sqlite3* db, const char* sql, ErrorFactory error) {
    sqlite3_stmt* stmt = nullptr;
    // A length of -1 makes SQLite read sql up to its terminating NUL; with no tail pointer, only
    // the first statement in the text is compiled.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error(sqlite3_errmsg(db)));
    }
    return Statement(db, stmt, error);
}

// The moved-from object keeps db_ and error_ but its stmt_ becomes null, so its destructor
// finalises nothing and the handle is finalised exactly once.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), error_(other.error_) {}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Result<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy now, so the caller's bytes may go away right
    // after the call.
    return check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT));
}

Result<void> Statement::bind_in_place(int index, std::string_view text) {
    // SQLITE_STATIC means SQLite reads the caller's bytes later, when the statement steps.
    return check(
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
}

Result<void> Statement::bind_blob_in_place(int index, std::string_view bytes) {
    return check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                                   SQLITE_STATIC));
}

Result<void> Statement::bind(int index, std::optional<std::int64_t> value) {
    return check(value ? sqlite3_bind_int64(stmt_, index, *value)
                       : sqlite3_bind_null(stmt_, index));
}

Result<void> Statement::bind_blob(int index, std::string_view bytes) {
    return check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                                   SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any code but ROW and DONE, such as SQLITE_BUSY or a constraint failure, becomes the caller's
    // error.
    return std::unexpected(error_(sqlite3_errmsg(db_)));
}

Result<void> Statement::run() {
    KW_TRY(step());
    return reset();
}

Result<void> Statement::reset() {
    // The step already reported any failure; reset only prepares the next use.
    sqlite3_reset(stmt_);
    // clear_bindings drops in-place pointers too; its result is the only one reported.
    return check(sqlite3_clear_bindings(stmt_));
}

int Statement::column_type(int index) const {
    return sqlite3_column_type(stmt_, index);
}

Result<std::string> Statement::text_column(int index) const {
    // The type is checked before reading, because sqlite3_column_text would otherwise convert a
    // number to text without complaint.
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT)
        return std::unexpected(column_type_error(index));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // Read after the text pointer so the size is that of the UTF-8 text just fetched.
    const int size = sqlite3_column_bytes(stmt_, index);
    return std::string(data ? data : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::int64_t>> Statement::optional_int_column(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_NULL:
            return std::optional<std::int64_t>();
        case SQLITE_INTEGER:
            return std::optional(sqlite3_column_int64(stmt_, index));
        default:
            return std::unexpected(column_type_error(index));
    }
}

std::string_view Statement::raw_text(int index) const {
    // Unlike text_column this converts: an INTEGER 42 reads as "42", and NULL gives a null
    // pointer, hence the empty view.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

std::optional<std::string_view> Statement::blob_column(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_BLOB)
        return std::nullopt;
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    // A zero-length blob comes back as a null pointer, which becomes an empty view rather than
    // nothing.
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

std::optional<std::int64_t> Statement::int_column(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
        return std::nullopt;
    return sqlite3_column_int64(stmt_, index);
}

Result<void> Statement::check(int rc) const {
    if (rc != SQLITE_OK)
        return std::unexpected(error_(sqlite3_errmsg(db_)));
    return {};
}

AppError Statement::column_type_error(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    // For example, an INTEGER in column 2 named title gives "Invalid column type Integer at index:
    // 2, name: title".
    return error_(fmt::format("Invalid column type {} at index: {}, name: {}",
                              column_type_name(sqlite3_column_type(stmt_, index)), index,
                              name ? name : ""));
}

}  // namespace kithward_core::repositories::sqlite
