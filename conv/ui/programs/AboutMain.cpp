// Qzabout "<library path>#<word>": shows the about box of the library that
// started it, until the user closes it or the caller ends the program.
#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "QtTranslations.h"
#include "AboutBox.h"
#include "DisplayProbe.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: Qzabout <library path>#<word>\n");
        return 2;
    }
    const AboutTexts texts = ReadAboutTexts(argv[1]);
    std::string platform;
    if (!qzconvui::ChoosePlatform(platform)) {
        std::fprintf(stderr, "Qzabout: no display to show the box on\n");
        return 1;
    }
    std::vector<std::string> storage{argv[0]};
    if (!platform.empty()) storage.insert(storage.end(), {"-platform", platform});
    std::vector<char*> args;
    for (std::string& s : storage) args.push_back(s.data());
    args.push_back(nullptr);
    int count = static_cast<int>(storage.size());
    QApplication app(count, args.data());
    InstallQtItalianTranslations();
    CAboutBox box(texts);
    box.show();
    return app.exec() == 0 ? 0 : 1;
}
