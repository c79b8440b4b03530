// The about box of the program Qzabout: the texts of the calling library's
// version record, named on the command line as "<library path>#<word>".
#pragma once

#include <QDialog>

#include <string>

struct AboutTexts {
    std::string title;        // "Informazioni su " and the product
    std::string product;      // ProductName, else the word after '#'
    std::string description;  // FileDescription
    std::string version;      // "Versione " and FileVersion; empty without one
    std::string copyright;    // LegalCopyright
    std::string company;      // CompanyName
    std::string file;         // the library's file name
};

// The texts for one command-line argument. A library without a version
// record still gets a box: its word, or its file name, as the product.
AboutTexts ReadAboutTexts(const std::string& argument);

class CAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit CAboutBox(const AboutTexts& texts, QWidget* parent = nullptr);
};
