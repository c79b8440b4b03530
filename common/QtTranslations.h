// Qt's own texts (standard buttons, file and colour dialogs) in Italian, as
// every other text of the programs: Debian's translations of qtbase, found
// where Qt itself says its translations are. Header only, for the programs
// that show windows; call it right after making the QApplication.
#pragma once

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

inline bool InstallQtItalianTranslations()
{
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    auto* translator = new QTranslator(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}
