/*
 * Exercises the SQLite wrapper against a database: open returns a handle whose get() feeds
 * Statement::prepare, and each prepared statement binds and runs, or steps and reads its columns
 * by type. Failures from prepare and from typed reads go through the error factory given to
 * prepare, here tagged. A failed open instead reports SQLite's own message as a plain string.
 */
#include "core/repositories/sqlite.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_workspace.hpp"

namespace kithward_core::repositories::sqlite {
namespace {

// Error factory handed to every prepare; the "db: " prefix shows in the expected messages that a
// failure was built through it and is an internal error.
AppError tagged(std::string_view text) {
    return AppError::internal(std::string("db: ") + std::string(text));
}

TEST(Sqlite, OpensBindsStepsAndReadsTypedColumns) {
    auto db = open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db) << db.error();

    auto create = Statement::prepare(db->get(), "CREATE TABLE t (a TEXT, b INTEGER)", tagged);
    ASSERT_TRUE(create);
    ASSERT_TRUE(create->run());

    auto insert = Statement::prepare(db->get(), "INSERT INTO t VALUES (?1, ?2)", tagged);
    ASSERT_TRUE(insert);
    // The statement is reset by run(), so it serves several rows.
    for (auto [text, number] : {std::pair<const char*, std::optional<std::int64_t>>{"x", 7},
                                std::pair<const char*, std::optional<std::int64_t>>{"y", {}}}) {
        // An empty optional binds NULL, which the second row proves when column b reads back empty
        // and typed as Null.
        ASSERT_TRUE(insert->bind(1, text));
        ASSERT_TRUE(insert->bind(2, number));
        // run() resets the statement, so the same bindings slots can be filled again for the next
        // row.
        ASSERT_TRUE(insert->run());
    }

    auto select = Statement::prepare(db->get(), "SELECT a, b FROM t ORDER BY a", tagged);
    ASSERT_TRUE(select);
    // Rows come back ordered by a, so "x" with 7 is first and "y" with NULL second.
    ASSERT_EQ(select->step(), true);
    EXPECT_EQ(select->text_column(0), "x");
    EXPECT_EQ(select->optional_int_column(1).value(), std::optional<std::int64_t>(7));
    EXPECT_EQ(select->column_type(1), SQLITE_INTEGER);
    ASSERT_EQ(select->step(), true);
    EXPECT_EQ(select->optional_int_column(1).value(), std::optional<std::int64_t>());
    // raw_text of a NULL column gives an empty string instead of an error, unlike the typed
    // text_column read below.
    EXPECT_EQ(select->raw_text(1), "");
    // A typed read of another type names the type, index and column through the factory.
    auto wrong = select->text_column(1);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "db: Invalid column type Null at index: 1, name: b");
    // step() returns false once both rows are used up.
    EXPECT_EQ(select->step(), false);
}

TEST(Sqlite, FailuresCarrySqlitesText) {
    auto db = open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    auto bad = Statement::prepare(db->get(), "SELECT * FROM missing", tagged);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "db: no such table: missing");
    EXPECT_EQ(bad.error().code, ErrorCode::Internal);

    kithward_test::TempWorkspace dir(kithward_test::TempWorkspace::Manifest::None);
    // A read-only open of a path in a folder that does not exist cannot create anything, so open
    // fails with SQLite's text.
    auto missing = open(dir.path("absent/x.db").c_str(), SQLITE_OPEN_READONLY);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "unable to open database file");

    const struct {
        int type;
        std::string_view name;
    } names[] = {{SQLITE_INTEGER, "Integer"},
                 {SQLITE_FLOAT, "Real"},
                 {SQLITE_TEXT, "Text"},
                 {SQLITE_BLOB, "Blob"},
                 {SQLITE_NULL, "Null"}};
    // Each of the five SQLite fundamental types has the name used in typed-read errors, such as
    // "Null" above.
    for (const auto& n : names)
        EXPECT_EQ(column_type_name(n.type), n.name);
}

}  // namespace
}  // namespace kithward_core::repositories::sqlite
