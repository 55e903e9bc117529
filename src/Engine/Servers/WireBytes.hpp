#pragma once
// Replies and WebSocket messages that many connections share, kept as pieces and written with one gather
// write instead of being joined per request, and their compressed forms: a text whose large pieces are
// compressed once is compressed for any moment by writing the moment's few small pieces between them as
// stored blocks, so a gzip reply or a permessage-deflate message costs no compression per request.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Control/ControlSnapshot.hpp"

namespace ombry {

// Bytes to send as they are, in pieces. Immutable once shared.
struct WireBytes {
    std::vector<std::string_view> pieces;
    std::size_t size = 0;
    // What the pieces point into.
    std::vector<std::shared_ptr<const void>> owners;
    std::deque<std::string> own;  // small pieces written for these bytes alone (a deque: views stay valid)

    WireBytes() = default;
    WireBytes(const WireBytes&) = delete;
    WireBytes& operator=(const WireBytes&) = delete;

    void append(std::string_view piece);
    void appendOwn(std::string piece);
    // Every piece of `other`, which these bytes then keep.
    void append(const std::shared_ptr<const WireBytes>& other);
    std::string joined() const;
    static std::shared_ptr<const WireBytes> of(std::string text);
};

// A WebSocket text message that many connections share: its text, and for the connections that negotiated
// permessage-deflate the same compressed (null: they get the text too).
struct WireMessage {
    std::shared_ptr<const WireBytes> text;
    std::shared_ptr<const WireBytes> deflated;  // a payload without its final 00 00 FF FF
};

// Shorter texts go as they are: compressed, they would save no packet and cost a header.
inline constexpr std::size_t minCompressBytes = 1024;

// The shared pieces of a text compressed once each: raw DEFLATE of each piece alone (nothing refers to
// what came before it), ended by a sync flush, with the piece's CRC-32 and length.
struct DeflatedPieces {
    std::shared_ptr<const void> owner;  // the text the pieces came from
    std::vector<std::string> deflated;
    std::vector<std::uint32_t> crc;
    std::vector<std::size_t> sizes;

    static std::shared_ptr<const DeflatedPieces> of(const LiveSnapshot::Pieces& text);
};

// A text as bytes of pieces, its shared pieces not copied.
std::shared_ptr<const WireBytes> plainBytes(const LiveSnapshot::Pieces& text);
// The gzip member of the text whose shared pieces `deflated` holds (made from the same text).
std::shared_ptr<const WireBytes> gzipBytes(const std::shared_ptr<const DeflatedPieces>& deflated,
                                           const LiveSnapshot::Pieces& text);
// The permessage-deflate payload of that text (RFC 7692, no context taken over).
std::shared_ptr<const WireBytes> deflateMessageBytes(const std::shared_ptr<const DeflatedPieces>& deflated,
                                                     const LiveSnapshot::Pieces& text);
// A text of one piece.
LiveSnapshot::Pieces piecesOf(std::shared_ptr<const std::string> text);

// Whether an Accept-Encoding value admits gzip: "gzip" (or "x-gzip") with a weight above 0, or, when
// neither is named, "*" with a weight above 0. A missing header admits nothing but the plain body.
bool acceptsGzip(const std::string* acceptEncoding);

}  // namespace ombry
