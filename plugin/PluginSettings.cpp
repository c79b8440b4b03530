/*
 * Reads and writes the control's settings in its own profile file, finds the launcher's ini file,
 * grades frame rates and picks a writable data folder. The general getters and setters share one
 * section, while the catalogue login has another, so GetProfileString cannot return the login by
 * accident. The password passes through ProtectText on its way in and UnprotectText on its way
 * out.
 */
#include "PluginSettings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "DataProtection.h"
#include "HostIni.h"
#include "Home.h"
#include "PrivateProfile.h"
#include "TempFiles.h"

namespace fs = std::filesystem;

namespace plugin {

namespace {
constexpr const char* kSection = "Settings";
// The catalogue login has no place in the launcher's files: it stays in the
// control's own profile, the password in sealed form only.
constexpr const char* kLoginSection = "Catalogo";
}  // namespace

CString ProfilePath() { return CString((vortana::ProfileFolder() / "Vortana3Dplugin.INI").string().c_str()); }

CString GetProfileString(const char* key, const char* defaultValue)
{
    return vortana::ProfileReadString(ProfilePath(), kSection, key, defaultValue);
}

int GetProfileInt(const char* key, int defaultValue)
{
    CString text = vortana::ProfileReadString(ProfilePath(), kSection, key, nullptr);
    // A key with empty text counts as unset. Text that is not a number does not fall back to the
    // default: "abc" gives 0 and "12abc" gives 12.
    if (text.IsEmpty()) return defaultValue;
    return std::atoi(text);
}

bool WriteProfileString(const char* key, const char* value)
{
    return vortana::ProfileWriteString(ProfilePath(), kSection, key, value);
}

bool WriteProfileInt(const char* key, int value)
{
    // The longest int, "-2147483648", takes 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return WriteProfileString(key, text);
}

CString LauncherIniPath()
{
    CString path = HostIniPath("Vortana3D.ini");
    std::error_code ec;
    if (path.IsEmpty() || !fs::is_regular_file(fs::path(static_cast<const char*>(path)), ec)) return CString();
    return path;
}

CString ReadIniString(const char* section, const char* key, const char* defaultValue, const char* iniPath)
{
    CString text = vortana::ProfileReadString(iniPath, section, key, defaultValue, 2048);
    if (text.GetLength() > 2047) text = text.Left(2047);
    // Done after the length cut and only once, so "abc" with two line feeds keeps the first of
    // them.
    if (!text.IsEmpty() && text[text.GetLength() - 1] == '\n') text = text.Left(text.GetLength() - 1);
    return text;
}

int GetSpeedClass(int fps)
{
    // Tested from the fastest class down, so each test needs only its lower bound: 25 fails the
    // first two and gives 2. Zero and negative rates end in class 3.
    if (fps >= 56) return 0;
    if (fps >= 26) return 1;
    if (fps >= 17) return 2;
    return 3;
}

const char* SpeedClassWord(int speedClass)
{
    static const char* const words[] = {"Altissima", "Alta", "Media", "Bassa"};
    // A class outside 0..3, such as -1 or 7, reads as the slowest, "Bassa".
    return words[speedClass < 0 || speedClass > 3 ? 3 : speedClass];
}

CString ChooseDataFolder() { return ChooseDataFolder((vortana::DataFolder() / "Vortana3Dplugin").string()); }

CString ChooseDataFolder(const std::string& candidate)
{
    std::error_code ec;
    const fs::path first(candidate);
    if (!fs::is_directory(first, ec)) fs::create_directories(first, ec);
    if (fs::is_directory(first, ec)) {
        // Existing is not enough, so a real write decides. The probe empties and deletes any
        // "test.dat" already there, so that name must not be used for data in this folder.
        const fs::path probe = first / "test.dat";
        if (FILE* f = std::fopen(probe.c_str(), "w")) {
            std::fclose(f);
            fs::remove(probe, ec);
            return CString(first.string().c_str());
        }
    }
    // The fallback is the user's own temporary folder: a shared one would
    // let another user plant the files the control extracts and reads back.
    fs::path temp = vortana::PrivateTempFolder();
    if (temp.empty()) temp = vortana::CacheFolder();
    const fs::path second = temp / "Vortana3Dplugin";
    fs::create_directories(second, ec);
    return CString(second.string().c_str());
}

CString CatalogUser() { return vortana::ProfileReadString(ProfilePath(), kLoginSection, "ServerUser", "dorev"); }

CString CatalogPassword()
{
    CString sealed = vortana::ProfileReadString(ProfilePath(), kLoginSection, "ServerPassword", "");
    CString plain;
    if (sealed.IsEmpty() || !vortana::UnprotectText(sealed, &plain)) return CString();
    return plain;
}

bool SetCatalogPassword(const CString& password)
{
    // An empty password removes the key instead of sealing an empty text; CatalogPassword then
    // returns empty.
    if (password.IsEmpty()) return vortana::ProfileDeleteKey(ProfilePath(), kLoginSection, "ServerPassword");
    CString sealed;
    // If sealing fails, the stored password stays as it was and nothing is written in plain form.
    if (!vortana::ProtectText(password, &sealed)) return false;
    return vortana::ProfileWriteString(ProfilePath(), kLoginSection, "ServerPassword", sealed);
}

}  // namespace plugin
