#include "AboutBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include <filesystem>

#include "FileVersionInfo.h"

AboutTexts ReadAboutTexts(const std::string& argument)
{
    // The library path may itself hold '#': the word follows the last one.
    const size_t hash = argument.rfind('#');
    const std::string path = hash == std::string::npos ? argument : argument.substr(0, hash);
    const std::string word = hash == std::string::npos ? std::string() : argument.substr(hash + 1);
    AboutTexts t;
    t.file = std::filesystem::path(path).filename().string();
    CFileVersionInfo info;
    if (!path.empty() && info.ReadFile(path.c_str())) {
        auto text = [&](const char* name) {
            char buffer[1024];
            return info.GetStringByName(name, buffer, sizeof buffer) ? std::string(buffer) : std::string();
        };
        t.product = text("ProductName");
        t.description = text("FileDescription");
        const std::string version = text("FileVersion");
        if (!version.empty()) t.version = "Versione " + version;
        t.copyright = text("LegalCopyright");
        t.company = text("CompanyName");
    }
    if (t.product.empty()) t.product = !word.empty() ? word : t.file;
    t.title = "Informazioni su " + t.product;
    return t;
}

CAboutBox::CAboutBox(const AboutTexts& texts, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromStdString(texts.title));
    auto* layout = new QVBoxLayout(this);
    auto add = [&](const std::string& text, const char* name, bool strong) {
        if (text.empty()) return;
        auto* label = new QLabel(QString::fromStdString(text), this);
        label->setObjectName(name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (strong) {
            QFont f = label->font();
            f.setBold(true);
            f.setPointSizeF(f.pointSizeF() * 1.4);
            label->setFont(f);
        }
        layout->addWidget(label);
    };
    add(texts.product, "product", true);
    add(texts.description, "description", false);
    add(texts.version, "version", false);
    add(texts.copyright, "copyright", false);
    if (texts.company != texts.product) add(texts.company, "company", false);
    add(texts.file, "file", false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
