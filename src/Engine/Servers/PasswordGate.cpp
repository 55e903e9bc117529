/*
 * Checks a client's control password against the configured one and slows down whoever keeps
 * guessing wrong. The configured password lives in password_, and admits() only compares against
 * it. check() builds on admits() and on a per-guesser record kept in guessers_, keyed by the
 * guesser string. Each wrong answer after the free ones sets a pause that doubles in length. A
 * wrong answer that arrives during the pause gets a wait verdict instead of being counted. Both
 * the record table and its eviction are changed only inside check().
 */
#include "Engine/Servers/PasswordGate.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "Engine/Model/Issues.hpp"
#include "Engine/Model/TextBytes.hpp"

namespace ombry {

namespace {

// Returns the text unchanged if ICU cannot give its NFC normaliser or fails to normalise. In that
// case the comparison falls back to the raw bytes.
std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString normal = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

// Guessers remembered at most; the one heard from least recently is forgotten first.
constexpr std::size_t maxGuessers = 4096;

}  // namespace

bool PasswordGate::configure(std::optional<std::string> password) {
    std::optional<std::string> next;
    if (password) {
        // A password that is only white space counts as none, so it leaves the gate open.
        std::string t = trimWhiteSpace(*password);
        if (!t.empty()) next = std::move(t);
    }
    // Only a change between set and unset is reported. Replacing "a" with "b" returns false.
    const bool presenceChanged = next.has_value() != password_.has_value();
    password_ = std::move(next);
    return presenceChanged;
}

bool PasswordGate::secretsMatch(const std::string& given, const std::string& expected) {
    const std::string a = nfc(given), b = nfc(expected);
    // Every byte of the longer text is looked at, so the time says nothing about where they differ.
    const std::size_t n = std::max(a.size(), b.size());
    // A length difference is recorded up front. Without it, "ab" against "ab" followed by a NUL
    // byte would match, because past the end of the shorter text the loop pads with zeros.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

bool PasswordGate::admits(const std::vector<const std::string*>& given) const {
    // With no password configured, every client is let in, even one that gave nothing.
    if (!password_) return true;
    // Null entries are skipped, and one matching entry is enough.
    return std::any_of(given.begin(), given.end(), [&](const std::string* c) { return c && secretsMatch(*c, *password_); });
}

PasswordGate::Check PasswordGate::check(const std::vector<const std::string*>& given, const std::string& guesser,
                                        double now) {
    if (admits(given)) return {};
    // An empty list or an all-null list is answered as missing. It is not recorded, so it never
    // slows anyone down.
    if (std::none_of(given.begin(), given.end(), [](const std::string* c) { return c != nullptr; }))
        return {Verdict::missing};

    for (auto it = guessers_.begin(); it != guessers_.end();) {
        // A record is dropped only when it has been quiet for more than guessMemorySeconds and its
        // pause has also ended. A guesser still inside its pause is kept even if it has gone
        // quiet.
        const bool quiet = now - it->second.lastWrong > guessMemorySeconds && now >= it->second.pausedUntil;
        it = quiet ? guessers_.erase(it) : std::next(it);
    }
    // When the table is full and a new guesser arrives, the record with the oldest lastWrong is
    // evicted. This keeps the table at maxGuessers records or fewer.
    if (guessers_.size() >= maxGuessers && !guessers_.count(guesser)) {
        auto oldest = std::min_element(guessers_.begin(), guessers_.end(), [](const auto& a, const auto& b) {
            return a.second.lastWrong < b.second.lastWrong;
        });
        guessers_.erase(oldest);
    }
    Guesser& g = guessers_[guesser];
    g.lastWrong = now;
    // A guess during a pause refreshes lastWrong but does not add to the count, so the pause does
    // not grow while the guesser waits.
    if (now < g.pausedUntil) return {Verdict::wait, true, g.pausedUntil};
    ++g.wrong;
    if (g.wrong <= freeWrongPasswords) return {Verdict::wrong, false, 0};
    if (g.wrong == freeWrongPasswords + 1)
        Diag::note("NET", "Wrong control passwords from " + guesser + ": further answers to it are slowed down");
    // Worked example with 5 free guesses: the 6th wrong guess pauses 0.5 s, the 7th 1 s and the
    // 8th 2 s. From the 10th on the pause stays at the 8 s cap, since 0.5 × 16 = 8. The exponent
    // is capped at 16 so ldexp stays small.
    const int doublings = std::min(g.wrong - freeWrongPasswords - 1, 16);
    g.pausedUntil = now + std::min(firstGuessDelay * std::ldexp(1.0, doublings), maxGuessDelay);
    return {Verdict::wrong, true, 0};
}

}  // namespace ombry
