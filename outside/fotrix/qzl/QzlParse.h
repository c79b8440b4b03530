// Reading a QzL text on the receiving side: a keyword (an overview keyword
// keeps its three dollar signs on each side), then arguments separated by
// blanks, each either a word or a value between vertical bars (which may hold
// blanks). A bar that is never closed makes the text unreadable.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qzl {

struct Arg {
    std::string text;
    bool barred = false;
};

struct Command {
    std::string keyword;  // upper case as sent
    std::vector<Arg> args;

    size_t Count() const { return args.size(); }
    // The argument's text, or "" past the end.
    const std::string& At(size_t i) const;
    bool Barred(size_t i) const { return i < args.size() && args[i].barred; }
    // An integer or a number of the argument; false when it does not read
    // whole (or is missing).
    bool Long(size_t i, long* out) const;
    bool Double(size_t i, double* out) const;
};

// nullopt for an empty text or a bar left open.
std::optional<Command> Parse(const std::string& text);

}  // namespace qzl
