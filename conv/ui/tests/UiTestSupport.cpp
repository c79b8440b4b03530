/*
 * Gives the dialog tests one shared application, made on first use, and a catalogue copy whose
 * projection labels are changed through SQLite.
 */
#include "UiTestSupport.h"

#include <QApplication>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

QApplication* TestApp()
{
    // QApplication keeps referring to argc and argv for its whole life, so they are static; the
    // application itself is never deleted here.
    static int argc = 1;
    static char name[] = "conv_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return app;
}

std::string MakeTestCatalogue(const std::string& dir)
{
    namespace fs = std::filesystem;
    const fs::path path = fs::path(dir) / "TestCatalogue.dat";
    fs::copy_file(QZCONV_TEST_CATALOGUE, path, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_exec(db,
                     "UPDATE Projection SET ProjectionPar1 = 'Abc', ProjectionPar2 = '', "
                     "ProjectionPar3 = 'XXX0.9996', ProjectionPar4 = 'XXX' WHERE ProjectionID = 9;",
                     nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return path.string();
}
