// Read access to the catalogue database, kept behind this one class so that
// the loader does not care which database layer serves it. Rows come out by
// column name with the variant conversions of the database layer: numbers from
// any numeric or text column, texts from anything, 0 or empty for a missing or
// null value.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace qzconv {

class CatalogueRow {
public:
    long Long(const char* column) const;
    double Double(const char* column) const;
    std::string Text(const char* column) const;

private:
    friend class CatalogueSource;
    int Index(const char* column) const;
    sqlite3_stmt* m_stmt = nullptr;
    std::map<std::string, int> m_columns;  // upper-cased name -> index
};

class CatalogueSource {
public:
    CatalogueSource() = default;
    ~CatalogueSource();
    CatalogueSource(const CatalogueSource&) = delete;
    CatalogueSource& operator=(const CatalogueSource&) = delete;

    // Opens the database read-only. The password is the one the shipped
    // catalogue format asks for; the store here has none, so it is accepted
    // and not used. It never reaches a log. A missing file or one that is not
    // a database fails (logged without the password).
    bool Open(const std::string& path, const std::string& password);
    bool IsOpen() const { return m_db != nullptr; }
    // Runs fn on every row of the table, in table order; false when the table
    // cannot be read.
    bool ForEachRow(const std::string& table, const std::function<void(const CatalogueRow&)>& fn);
    void Close();

private:
    sqlite3* m_db = nullptr;
};

}  // namespace qzconv
