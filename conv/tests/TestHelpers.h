// Helpers shared by the conversion library's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qztest {

// "01 00 ff" -> bytes; blanks and line breaks are ignored.
std::vector<uint8_t> Hex(const std::string& text);
std::string ToHex(const std::vector<uint8_t>& bytes);
// A short text in the archive form (one-byte length).
std::vector<uint8_t> ShortText(const std::string& s);
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& p);
void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

// A fresh folder under the test's private home.
std::filesystem::path ScratchFolder(const std::string& name);

// Loads the catalogue built with the library into the in-process classes.
void LoadBuiltCatalogue();

}  // namespace qztest
