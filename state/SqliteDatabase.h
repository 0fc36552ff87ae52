#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantorel {

// One prepared SQLite statement, finalized when destroyed. Failures throw IOException with SQLite's message.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // The position of a named parameter ("$path"); throws when the statement has no such parameter.
    int Parameter(const char* name) const;
    void Bind(int index, std::int64_t value);
    void Bind(int index, std::string_view text); // copied by SQLite
    void BindBlob(int index, std::span<const unsigned char> bytes);
    void BindNull(int index);

    // Runs one step: true when a row is available, false when the statement is done.
    bool Step();
    // Resets the statement for the next run and clears its bindings.
    void Reset() noexcept;

    bool IsNull(int column) const;
    std::int64_t Int64(int column) const;
    std::string_view Text(int column) const;               // valid until the next Step or Reset
    std::span<const unsigned char> Blob(int column) const; // likewise

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

// One SQLite connection, closed when destroyed. A connection is used by one thread at a time.
class SqliteDatabase {
public:
    // Opens (and with `create`, creates) the database file. Throws IOException.
    static SqliteDatabase Open(const std::string& path, bool create);

    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs one or more statements that return nothing of interest. Throws IOException.
    void Execute(const char* sql);
    SqliteStatement Prepare(std::string_view sql) { return SqliteStatement(m_db, sql); }
    sqlite3* Handle() const noexcept { return m_db; }

private:
    explicit SqliteDatabase(sqlite3* db) : m_db(db) {}
    sqlite3* m_db = nullptr;
};

} // namespace vantorel
