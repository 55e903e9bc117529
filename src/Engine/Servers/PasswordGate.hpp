#pragma once
// The control password and the slow-down of whoever guesses it, one piece for the HTTP and the Bluetooth
// server. The right password is never refused or delayed, from whomever it comes; a guesser's wrong ones
// are told at once until it has used its free ones, then it is slowed: its next wrong one waits for the end
// of a pause that doubles with every answered guess (firstGuessDelay up to maxGuessDelay). A guesser quiet
// for guessMemorySeconds starts again.
//
// Threads: the owner's serial queue only.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombry {

class PasswordGate {
public:
    static constexpr int freeWrongPasswords = 5;
    static constexpr double firstGuessDelay = 0.5;
    static constexpr double maxGuessDelay = 8;
    static constexpr double guessMemorySeconds = 60;

    enum class Verdict {
        allowed,  // no password set, or the right one given
        missing,  // none given: told at once, not a guess
        wrong,    // a wrong one, answered now
        wait,     // a wrong one while the guesser is paused: answered at `until`
    };
    struct Check {
        Verdict verdict = Verdict::allowed;
        // With `wrong`: the guesser is being slowed down (the answer closes the link).
        bool slowed = false;
        double until = 0;  // with `wait`
    };

    // Trimmed of white space and line breaks; empty is none. True when the presence of a password changed.
    bool configure(std::optional<std::string> password);
    const std::optional<std::string>& password() const { return password_; }

    // Whether one of the passwords a client gave (none, or several ways of giving one) lets it in; counts
    // nothing.
    bool admits(const std::vector<const std::string*>& given) const;
    // The same for a client `guesser` at `now`, counting a wrong one.
    Check check(const std::vector<const std::string*>& given, const std::string& guesser, double now);

    // Equal after Unicode NFC normalisation, compared in time that does not depend on where they differ.
    static bool secretsMatch(const std::string& given, const std::string& expected);

private:
    struct Guesser {
        int wrong = 0;          // answered wrong ones
        double lastWrong = 0;
        double pausedUntil = 0;
    };
    std::optional<std::string> password_;
    std::map<std::string, Guesser> guessers_;
};

}  // namespace ombry
