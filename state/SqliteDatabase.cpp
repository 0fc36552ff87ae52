/*
 * Wraps the SQLite C API in two move-only owners, one for a connection and one for a prepared
 * statement, and turns error codes into IOException. A caller opens a database, prepares a
 * statement, binds its parameters, calls Step until it gives false, and calls Reset before the
 * next run. A statement keeps the raw connection pointer, which it uses for error messages.
 */
#include "state/SqliteDatabase.h"

#include "common/Errors.h"

#include <utility>

namespace vantorel {

namespace {

// sqlite3_errmsg describes the latest call on the connection, so Fail has to run directly after
// the call that failed.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
    throw IOException("SQLite " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : m_db(db) {
    // The length is passed because a string_view need not end in a zero byte. The null tail
    // argument means that only the first statement of the text is compiled.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr) != SQLITE_OK) {
        m_statement = nullptr;
        Fail(db, "prepare");
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_statement(std::exchange(other.m_statement, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalized before its pointer is overwritten, or it would
        // leak. Finalizing null does nothing, so a moved-from target works too.
        sqlite3_finalize(m_statement);
        m_db = std::exchange(other.m_db, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

int SqliteStatement::Parameter(const char* name) const {
    // Positions count from 1, which leaves 0 free to mean "not found". The name includes its
    // prefix, as in "$path".
    const int index = sqlite3_bind_parameter_index(m_statement, name);
    if (index == 0)
        throw IOException(std::string("SQLite statement has no parameter ") + name);
    return index;
}

void SqliteStatement::Bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        Fail(m_db, "bind");
}

void SqliteStatement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the view may refer
    // to a temporary. A view whose data pointer is null is bound as NULL, not as empty text.
    if (sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        Fail(m_db, "bind");
}

void SqliteStatement::BindBlob(int index, std::span<const unsigned char> bytes) {
    if (sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        Fail(m_db, "bind");
}

void SqliteStatement::BindNull(int index) {
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        Fail(m_db, "bind");
}

bool SqliteStatement::Step() {
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Fail(m_db, "step");
}

void SqliteStatement::Reset() noexcept {
    // The result of sqlite3_reset repeats the error of the last step, which Step has already
    // thrown. A reset alone keeps the bindings; clearing them makes a parameter not bound again
    // read as NULL instead of the previous run's value.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

bool SqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::Int64(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::string_view SqliteStatement::Text(int column) const {
    // The text is fetched before its length because sqlite3_column_text may convert the value, and
    // the length must be that of the converted form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const int length = sqlite3_column_bytes(m_statement, column);
    return text ? std::string_view(text, static_cast<std::size_t>(length)) : std::string_view();
}

std::span<const unsigned char> SqliteStatement::Blob(int column) const {
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read as an
    // empty span; IsNull tells them apart.
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(m_statement, column));
    const int length = sqlite3_column_bytes(m_statement, column);
    return bytes ? std::span<const unsigned char>(bytes, static_cast<std::size_t>(length))
                 : std::span<const unsigned char>();
}

SqliteDatabase SqliteDatabase::Open(const std::string& path, bool create) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that must be closed. The message belongs to
        // that handle, so it is copied first.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw IOException("SQLite open '" + path + "': " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    // Wait for locks from the first statement on: a connection opened while another one is creating or
    // recovering the write-ahead log would otherwise fail at once with "database is locked", and a cache
    // look-up that fails that way is a silent miss.
    sqlite3_busy_timeout(db, 5000);
    return SqliteDatabase(db);
}

SqliteDatabase::~SqliteDatabase() {
    // Unlike sqlite3_close, the v2 form accepts unfinalized statements and delays the real close
    // until the last of them is finalized.
    sqlite3_close_v2(m_db);
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

void SqliteDatabase::Execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied into a string before the buffer is freed. sqlite3_exec stops at the first failing
        // statement.
        const std::string message = error ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw IOException("SQLite: " + message);
    }
}

} // namespace vantorel
