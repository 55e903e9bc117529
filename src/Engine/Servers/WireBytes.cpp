/*
 * Holds byte sequences that many writers share, as lists of views into strings that other objects
 * own. Each view stays valid because its owner is kept alive in `owners`. DeflatedPieces::of
 * compresses each shared piece of a text once. It resets the compressor between pieces, so no
 * piece refers back to an earlier one. gzipBytes and deflateMessageBytes then build a full DEFLATE
 * stream from the same text. They place each compressed piece followed by that moment's field as
 * stored blocks. gzipBytes adds the header and a trailer whose CRC is combined from the
 * precomputed per-piece CRCs. acceptsGzip reads Accept-Encoding to decide whether gzip may be
 * sent.
 */
#include "Engine/Servers/WireBytes.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace ombry {

void WireBytes::append(std::string_view piece) {
    // Empty pieces are never stored, so every entry in `pieces` holds at least one byte.
    if (piece.empty()) return;
    pieces.push_back(piece);
    size += piece.size();
}

void WireBytes::appendOwn(std::string piece) {
    // `own` is a deque, so push_back leaves the views taken from earlier elements valid.
    own.push_back(std::move(piece));
    append(std::string_view(own.back()));
}

void WireBytes::append(const std::shared_ptr<const WireBytes>& other) {
    // The views point into `other`'s own strings and owners. Holding `other` keeps all of them
    // alive.
    owners.push_back(other);
    for (auto piece : other->pieces) append(piece);
}

std::string WireBytes::joined() const {
    std::string out;
    out.reserve(size);
    for (auto piece : pieces) out += piece;
    return out;
}

std::shared_ptr<const WireBytes> WireBytes::of(std::string text) {
    auto out = std::make_shared<WireBytes>();
    out->appendOwn(std::move(text));
    return out;
}

namespace {

// zlib's default level: the 1000-clip state (183 KB) takes about 1 ms and shrinks 12-fold; level 1 halves the
// time for a text 15 % larger. It runs once per change, not per request.
constexpr int compressionLevel = 6;

class Deflater {
public:
    // memLevel 8 is zlib's default. A failed initialisation throws, so an alone() call never works
    // on an uninitialised stream.
    Deflater() {
        // Raw DEFLATE (negative window bits) with the largest window, which every client accepts.
        if (deflateInit2(&z_, compressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // `text` alone, ended by a sync flush: byte-aligned, ending in 00 00 FF FF.
    std::string alone(std::string_view text) {
        // The reset gives each piece a fresh history. Because of this, a compressed piece can be
        // decoded after any byte-aligned data, including stored blocks.
        deflateReset(&z_);
        // deflateBound covers the compressed data. The extra 16 bytes leave room for the
        // sync-flush marker.
        std::string out(deflateBound(&z_, text.size()) + 16, '\0');
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_.avail_in = static_cast<uInt>(text.size());
        std::size_t done = 0;
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(out.data() + done);
            z_.avail_out = static_cast<uInt>(out.size() - done);
            deflate(&z_, Z_SYNC_FLUSH);
            done = out.size() - z_.avail_out;
            // The output is complete only when all input is consumed and room is left over. Output
            // space filled exactly may still hide pending flush bytes, so the buffer is doubled
            // and deflate is called again.
            if (z_.avail_in == 0 && z_.avail_out > 0) break;
            out.resize(out.size() * 2);
        }
        out.resize(done);
        return out;
    }

private:
    z_stream z_{};
};

// A small piece as a stored block (non-final), after byte-aligned compressed data.
void appendStored(WireBytes& out, std::string_view piece) {
    // A stored block holds at most 65535 bytes. A 70000-byte piece becomes two blocks, one of
    // 65535 bytes and one of 4465.
    for (std::size_t at = 0; at < piece.size(); at += 0xFFFF) {
        const std::string_view part = piece.substr(at, 0xFFFF);
        const auto n = static_cast<unsigned>(part.size());
        // The zero byte carries BFINAL 0 and BTYPE 00, and pads to a byte boundary. LEN and its
        // one's complement NLEN follow, little-endian. For n = 300 the four bytes are 2C 01 D3 FE.
        std::string block{'\0', char(n & 0xFF), char(n >> 8), char(~n & 0xFF), char((~n >> 8) & 0xFF)};
        block += part;
        out.appendOwn(std::move(block));
    }
}

// The DEFLATE stream of the whole text: the compressed shared pieces, the fields as stored blocks.
void appendStream(WireBytes& out, const std::shared_ptr<const DeflatedPieces>& deflated,
                  const LiveSnapshot::Pieces& text) {
    // Keeping `deflated` alive keeps valid the views appended into its strings.
    out.owners.push_back(deflated);
    for (std::size_t i = 0; i < deflated->deflated.size(); ++i) {
        out.append(std::string_view(deflated->deflated[i]));
        // Field i follows shared piece i, the same order plainBytes uses. Fields with no shared
        // piece at their index are not written.
        if (i < text.fields.size()) appendStored(out, text.fields[i]);
    }
}

std::string littleEndian32(std::uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only `a` is folded to lower case, so `b` must already be lower case. "GZip" matches "gzip", but
// "gzip" does not match "GZIP".
bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// The weight of one Accept-Encoding member's parameters (";q=0.5"): 1 without a weight, 0 for one that
// cannot be read (the plain body is never wrong).
double weightOf(std::string_view params) {
    // The first q parameter decides the weight, and any other parameters are skipped. The whole
    // value must parse: "0.5x" gives 0.
    while (!params.empty()) {
        const auto semi = params.find(';');
        const std::string_view param = params.substr(0, semi);
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        const auto equals = param.find('=');
        if (equals == std::string_view::npos || !sameLetters(trimmed(param.substr(0, equals)), "q")) continue;
        const std::string_view value = trimmed(param.substr(equals + 1));
        double weight = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), weight);
        if (ec != std::errc() || end != value.data() + value.size()) return 0;
        return weight;
    }
    return 1;
}

}  // namespace

std::shared_ptr<const DeflatedPieces> DeflatedPieces::of(const LiveSnapshot::Pieces& text) {
    auto out = std::make_shared<DeflatedPieces>();
    out->owner = text.owner;
    Deflater deflater;
    for (auto piece : text.shared) {
        out->deflated.push_back(deflater.alone(piece));
        // Each piece's CRC and length are kept so that gzipBytes can combine them without reading
        // the text again.
        out->crc.push_back(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()))));
        out->sizes.push_back(piece.size());
    }
    return out;
}

std::shared_ptr<const WireBytes> plainBytes(const LiveSnapshot::Pieces& text) {
    auto out = std::make_shared<WireBytes>();
    out->owners.push_back(text.owner);
    for (std::size_t i = 0; i < text.shared.size(); ++i) {
        out->append(text.shared[i]);
        // Fields are copied into `own`; shared pieces are only viewed.
        if (i < text.fields.size()) out->appendOwn(text.fields[i]);
    }
    return out;
}

std::shared_ptr<const WireBytes> gzipBytes(const std::shared_ptr<const DeflatedPieces>& deflated,
                                           const LiveSnapshot::Pieces& text) {
    auto out = std::make_shared<WireBytes>();
    // Magic, DEFLATE, no flags, no time, no extra flags, Unix.
    out->appendOwn(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
    appendStream(*out, deflated, text);
    // crc32_combine adds a shared piece's precomputed CRC using its length, and field bytes are
    // hashed directly. The resulting CRC is the same as one taken over the joined text.
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < deflated->crc.size(); ++i) {
        crc = crc32_combine(crc, deflated->crc[i], static_cast<z_off_t>(deflated->sizes[i]));
        // The trailer keeps only the size modulo 2^32, which is what the gzip length field holds.
        size += deflated->sizes[i];
        if (i < text.fields.size()) {
            const auto& field = text.fields[i];
            crc = crc32(crc, reinterpret_cast<const Bytef*>(field.data()), static_cast<uInt>(field.size()));
            size += field.size();
        }
    }
    // The final block (empty, fixed codes), then CRC-32 and length.
    out->appendOwn(std::string("\x03\x00", 2) + littleEndian32(static_cast<std::uint32_t>(crc)) +
                   littleEndian32(static_cast<std::uint32_t>(size)));
    return out;
}

std::shared_ptr<const WireBytes> deflateMessageBytes(const std::shared_ptr<const DeflatedPieces>& deflated,
                                                     const LiveSnapshot::Pieces& text) {
    auto out = std::make_shared<WireBytes>();
    appendStream(*out, deflated, text);
    // It ends with a shared piece's sync flush, 00 00 FF FF, which the receiver adds back.
    out->pieces.back().remove_suffix(4);
    out->size -= 4;
    return out;
}

LiveSnapshot::Pieces piecesOf(std::shared_ptr<const std::string> text) {
    LiveSnapshot::Pieces out;
    // The single shared piece views *text, and `owner` keeps that string alive.
    out.shared.push_back(*text);
    out.owner = std::move(text);
    return out;
}

bool acceptsGzip(const std::string* acceptEncoding) {
    if (!acceptEncoding) return false;
    std::string_view rest = *acceptEncoding;
    // Starting at -1 means "not named", so an explicit zero weight can be told apart from a
    // missing entry.
    double gzip = -1, any = -1;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view member = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const auto semi = member.find(';');
        const std::string_view coding = trimmed(member.substr(0, semi));
        const double weight = semi == std::string_view::npos ? 1 : weightOf(member.substr(semi + 1));
        // If gzip is named more than once, the highest weight wins.
        if (sameLetters(coding, "gzip") || sameLetters(coding, "x-gzip")) gzip = std::max(gzip, weight);
        else if (coding == "*") any = std::max(any, weight);
    }
    // A named gzip takes precedence over "*". "gzip;q=0, *" refuses gzip, while "*;q=0.5" accepts
    // it.
    return gzip >= 0 ? gzip > 0 : any > 0;
}

}  // namespace ombry
