// One application for the theme dialog tests, and a scratch folder.
#pragma once

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <string>

#include "ThemeDialogKit.h"

inline QApplication* ThemeTestApp()
{
    static int argc = 1;
    static char name[] = "plugin_theme_dialogs_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A fresh folder under the test's temporary folder.
inline std::filesystem::path ScratchFolder(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

template <class T>
T* Control(const QWidget* dialog, int id)
{
    return dynamic_cast<T*>(themeui::FindControl(dialog, id));
}
