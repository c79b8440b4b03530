// Qzhelp "<title>" "<document>" <page>: opens the document with the viewer
// the desktop has registered for its type (xdg-open). The page is accepted
// for the callers' sake; the registered viewer is not told it, xdg-open
// having no way to pass it on. When the document is missing or no viewer
// takes it, a message box with the title says so (when a display answers)
// and the program answers 1.
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QMessageBox>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "QtTranslations.h"
#include "DisplayProbe.h"

extern char** environ;

namespace {

// xdg-open's status, or -1 when it could not be started.
int OpenWithDesktop(const std::string& document)
{
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(document.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Complain(int argc, char** argv, const std::string& title, const std::string& text)
{
    std::fprintf(stderr, "Qzhelp: %s\n", text.c_str());
    std::string platform;
    if (!qzconvui::ChoosePlatform(platform)) return;
    std::vector<std::string> storage{argc > 0 ? argv[0] : "Qzhelp"};
    if (!platform.empty()) storage.insert(storage.end(), {"-platform", platform});
    std::vector<char*> args;
    for (std::string& s : storage) args.push_back(s.data());
    args.push_back(nullptr);
    int count = static_cast<int>(storage.size());
    QApplication app(count, args.data());
    InstallQtItalianTranslations();
    QMessageBox::warning(nullptr, QString::fromStdString(title), QString::fromStdString(text));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: Qzhelp <title> <document> [page]\n");
        return 2;
    }
    const std::string title = argv[1], document = argv[2];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(document, ec)) {
        Complain(argc, argv, title, "Manuale non trovato: " + document);
        return 1;
    }
    const int status = OpenWithDesktop(document);
    if (status != 0) {
        Complain(argc, argv, title, "Nessun programma apre il manuale: " + document);
        return 1;
    }
    return 0;
}
