/*
 * Writes control snapshots and transport messages as compact JSON, appending straight into one
 * string through JsonText, and reads them back through ObjectReader-based fromJson overloads.
 * Writers and readers use the same key names, and the layers object always has the order of
 * layerOrder. LiveSnapshot writes its snapshot once and leaves out every playhead value, recording
 * each missing value's offset as a Hole. Later, pieces() cuts the stored text at those offsets and
 * fills each gap from the anchors at the moment asked for. The immutable Encoded block is held by
 * shared_ptr, so withAnchors makes a new LiveSnapshot that reuses the same text and holes.
 */
#include "Engine/Control/ControlSnapshot.hpp"

#include <charconv>
#include <cmath>

#include "Engine/Model/TextBytes.hpp"

namespace ombry {
namespace {

// The fixed order in which writeSnapshot writes the layer keys and fromJson(ControlLayers) reads
// them.
constexpr LayerId layerOrder[] = {LayerId::background, LayerId::media, LayerId::overlay, LayerId::audio};

bool isAscii(std::string_view s) {
    // ORs every byte together, so the result is below 0x80 only if no byte has its top bit set; an
    // empty view gives 0 and counts as ASCII.
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// Compact JSON text, appended to one string.
class JsonText {
public:
    // The text built so far, read directly by callers; a Hole's offset is a position in this
    // string.
    std::string out;

    // `{`, then members through key(), then end().
    JsonText& begin() {
        out += '{';
        first_ = true;
        return *this;
    }
    template <std::size_t N>
    JsonText& key(const char (&k)[N]) {
        // N - 1 drops the literal's terminating NUL, so key("name") writes the four characters
        // name.
        return key(std::string_view(k, N - 1));
    }
    JsonText& key(std::string_view k) {
        if (!first_) out += ',';
        first_ = false;
        out += '"';
        out.append(k);
        out.append("\":", 2);
        // Kept as a view, not a copy, so that number() can name the field in its EncodeError.
        key_ = k;
        return *this;
    }
    JsonText& end() {
        out += '}';
        // Leaves first_ false so the next key of the enclosing object gets its comma after this
        // nested object.
        first_ = false;
        return *this;
    }
    JsonText& beginArray() {
        out += '[';
        first_ = true;
        return *this;
    }
    JsonText& endArray() {
        out += ']';
        first_ = false;
        return *this;
    }
    // An element of an array.
    JsonText& element() {
        // Adds a comma before every element after the first; this relies on the previous element's
        // end() having left first_ false.
        if (!first_) out += ',';
        first_ = true;
        return *this;
    }

    JsonText& string(std::string_view s) {
        // The ASCII scan runs first and is cheaper, so isUtf8 only runs on text that has high
        // bytes.
        if (!isAscii(s) && !isUtf8(s)) {
            // As compactJson does: ill-formed bytes become U+FFFD.
            out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
            return *this;
        }
        out += '"';
        std::size_t run = 0;  // plain bytes are appended in runs
        for (std::size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // Bytes 0x20 and up, apart from quote and backslash, are copied unchanged, and that
            // includes the bytes of multibyte UTF-8 characters.
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            // Flushes the pending plain run before the escape; run then skips past the escaped
            // byte.
            out.append(s.data() + run, i - run);
            run = i + 1;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: {
                    static constexpr char hex[] = "0123456789abcdef";
                    const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    out.append(escaped, sizeof escaped);
                }
            }
        }
        out.append(s.data() + run, s.size() - run);
        out += '"';
        return *this;
    }
    JsonText& number(double v) {
        // JSON has no NaN or Infinity, so the error names the most recent key instead of writing
        // invalid text.
        if (!std::isfinite(v)) throw EncodeError(std::string(key_), "number is not finite");
        char buf[32];
        // to_chars with no format gives the shortest text that reads back as the same double,
        // which always fits in 32 chars.
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        return *this;
    }
    JsonText& integer(std::int64_t v) {
        char buf[24];
        // An int64 needs at most 20 chars including its sign, so 24 is enough.
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        return *this;
    }
    JsonText& boolean(bool v) {
        out += v ? "true" : "false";
        return *this;
    }
    JsonText& null() {
        out += "null";
        return *this;
    }
    template <RawEnum E>
    JsonText& raw(E e) {
        // A linear search over the enum's cases, writing the text of the matching case in quotes.
        for (const auto& [value, text] : RawCases<E>::cases)
            if (value == e) {
                out += '"';
                out += text;
                out += '"';
            }
        return *this;
    }
    // Absent optionals are left out.
    template <std::size_t N>
    JsonText& optionalNumber(const char (&k)[N], const std::optional<double>& v) {
        if (v) key(k).number(*v);
        return *this;
    }
    template <std::size_t N>
    JsonText& optionalString(const char (&k)[N], const std::optional<std::string>& v) {
        if (v) key(k).string(*v);
        return *this;
    }

private:
    bool first_ = true;
    std::string_view key_;
};

// A place in a snapshot's text where one playhead field of a layer is written when the text is read.
enum class PlayheadField { currentTime, duration, playing };
// Holes are added in writing order, so their offsets ascend; pieces() depends on that order.
struct Hole {
    std::size_t at;  // offset in the text
    LayerId layer;
    PlayheadField field;
};
using Holes = std::vector<Hole>;

// The value of a playhead field (null holes: the value as built), or a hole in its place.
void playheadValue(JsonText& w, Holes* holes, LayerId layer, PlayheadField field, double built) {
    // With holes, nothing is written after the key, and the value is inserted at this offset when
    // the text is read.
    if (holes) holes->push_back({w.out.size(), layer, field});
    else w.number(built);
}

void write(JsonText& w, const ControlLayer& l, LayerId id, Holes* holes) {
    w.begin();
    w.key("mediaId").string(l.mediaId).key("name").string(l.name).key("kind").raw(l.kind);
    w.key("playing").boolean(l.playing).key("volume").number(l.volume);
    w.optionalNumber("activatedAt", l.activatedAt);
    // Whether these keys appear is fixed when the snapshot is built; only their values follow the
    // anchors later.
    if (l.currentTime) playheadValue(w.key("currentTime"), holes, id, PlayheadField::currentTime, *l.currentTime);
    if (l.duration) playheadValue(w.key("duration"), holes, id, PlayheadField::duration, *l.duration);
    w.end();
}

void write(JsonText& w, const ControlClip& c) {
    w.begin();
    w.key("index").integer(c.index).key("id").string(c.id).key("name").string(c.name).key("kind").raw(c.kind);
    w.key("layer").raw(c.layer).optionalString("playlist", c.playlist).optionalNumber("duration", c.duration);
    w.key("live").boolean(c.live).optionalNumber("thumbAt", c.thumbAt);
    w.end();
}

// The fields a snapshot's transport and a transport tick share.
void writePlayhead(JsonText& w, LayerId layer, double currentTime, double duration, bool playing) {
    // Uses the same key order as write(ControlTransport), so a tick and a snapshot's transport
    // look the same.
    w.key("layer").raw(layer).key("currentTime").number(currentTime).key("duration").number(duration);
    w.key("playing").boolean(playing);
}

void readPlayhead(const ObjectReader& r, LayerId& layer, double& currentTime, double& duration, bool& playing) {
    r.required("layer", layer);
    r.required("currentTime", currentTime);
    r.required("duration", duration);
    r.required("playing", playing);
}

void write(JsonText& w, const ControlTransport& t, Holes* holes) {
    w.begin().key("layer").raw(t.layer);
    playheadValue(w.key("currentTime"), holes, t.layer, PlayheadField::currentTime, t.currentTime);
    playheadValue(w.key("duration"), holes, t.layer, PlayheadField::duration, t.duration);
    w.key("playing");
    // Unlike a layer's playing flag, which keeps its built value, the transport's playing flag is
    // also filled in at read time.
    if (holes) holes->push_back({w.out.size(), t.layer, PlayheadField::playing});
    else w.boolean(t.playing);
    w.end();
}

void write(JsonText& w, const ControlGroup& g) {
    w.begin().key("name").string(g.name).optionalString("color", g.color).optionalString("icon", g.icon).end();
}

template <class T>
void writeArray(JsonText& w, const std::vector<T>& items) {
    w.beginArray();
    for (const auto& item : items) {
        w.element();
        write(w, item);
    }
    w.endArray();
}

void requireType(const ObjectReader& r, const char* expected) {
    // Checking the type first means a message of the wrong kind fails on "type" instead of on some
    // later field.
    const auto type = r.required<std::string>("type");
    if (type != expected) throw DecodeError("type", "expected \"" + std::string(expected) + "\", got \"" + type + "\"");
}

}  // namespace

std::optional<ControlLayer>& ControlLayers::operator[](LayerId id) {
    switch (id) {
        case LayerId::background: return background;
        case LayerId::media: return media;
        case LayerId::overlay: return overlay;
        case LayerId::audio: return audio;
    }
    // Reached only for a value outside the four cases, which then maps to media.
    return media;
}

const std::optional<ControlLayer>& ControlLayers::operator[](LayerId id) const {
    // The const overload reuses the non-const switch; it only returns a reference and changes
    // nothing.
    return const_cast<ControlLayers&>(*this)[id];
}

void fromJson(const Json& j, ControlLayer& l) {
    ObjectReader r(j);
    r.required("mediaId", l.mediaId);
    r.required("name", l.name);
    r.required("kind", l.kind);
    r.required("playing", l.playing);
    r.required("volume", l.volume);
    r.optional("activatedAt", l.activatedAt);
    r.optional("currentTime", l.currentTime);
    r.optional("duration", l.duration);
}

void fromJson(const Json& j, ControlClip& c) {
    ObjectReader r(j);
    r.required("index", c.index);
    r.required("id", c.id);
    r.required("name", c.name);
    r.required("kind", c.kind);
    r.required("layer", c.layer);
    r.optional("playlist", c.playlist);
    r.optional("duration", c.duration);
    r.required("live", c.live);
    r.optional("thumbAt", c.thumbAt);
}

void fromJson(const Json& j, ControlTransport& t) {
    readPlayhead(ObjectReader(j), t.layer, t.currentTime, t.duration, t.playing);
}

void fromJson(const Json& j, ControlGroup& g) {
    ObjectReader r(j);
    r.required("name", g.name);
    r.optional("color", g.color);
    r.optional("icon", g.icon);
}

void fromJson(const Json& j, ControlLayers& layers) {
    ObjectReader r(j);  // checks that it is an object
    for (const auto& [key, value] : j.items()) {
        // Any key that is not a layer name throws, and the DecodeError names that key.
        const auto id = fromRaw<LayerId>(key);
        if (!id) throw DecodeError(key, "not a layer");
    }
    // A layer that is missing or null decodes as an empty optional.
    for (LayerId id : layerOrder) layers[id] = r.optional<ControlLayer>(rawValue(id).c_str());
}

void fromJson(const Json& j, ControlSnapshot& s) {
    ObjectReader r(j);
    requireType(r, "state");
    r.optional("apiVersion", s.apiVersion);
    r.optional("host", s.host);
    r.required("rev", s.rev);
    r.required("black", s.black);
    r.required("live", s.live);
    r.required("masterVolumeDB", s.masterVolumeDB);
    r.required("muted", s.muted);
    r.required("layers", s.layers);
    r.required("clips", s.clips);
    r.optional("transport", s.transport);
    r.optional("groups", s.groups);
}

void fromJson(const Json& j, ControlTransportMessage& m) {
    ObjectReader r(j);
    requireType(r, "transport");
    readPlayhead(r, m.layer, m.currentTime, m.duration, m.playing);
}

namespace {

// The snapshot's text; with `holes`, its playhead fields are left out and their places recorded.
std::string writeSnapshot(const ControlSnapshot& s, Holes* holes) {
    JsonText w;
    // Only a capacity hint: 256 bytes plus 200 per clip, so 1000 clips reserve 200256 bytes.
    w.out.reserve(256 + s.clips.size() * 200);
    w.begin().key("type").string("state");
    if (s.apiVersion) w.key("apiVersion").integer(*s.apiVersion);
    w.optionalString("host", s.host).key("rev").integer(s.rev).key("black").boolean(s.black);
    w.key("live").boolean(s.live).key("masterVolumeDB").number(s.masterVolumeDB).key("muted").boolean(s.muted);
    w.key("layers").begin();
    for (LayerId id : layerOrder) {
        // The key text is taken from the case at the enum's integer index.
        w.key(RawCases<LayerId>::cases[std::size_t(id)].second);
        // An empty layer is written as null rather than left out.
        if (const auto& layer = s.layers[id]) write(w, *layer, id, holes);
        else w.null();
    }
    w.end();
    w.key("clips");
    writeArray(w, s.clips);
    if (s.transport) write(w.key("transport"), *s.transport, holes);
    if (s.groups) writeArray(w.key("groups"), *s.groups);
    w.end();
    // Moving the string out avoids copying the whole text.
    return std::move(w.out);
}

void appendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) v = 0;  // anchors hold finite seconds; never an invalid text
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

// The built snapshot, its text with the playhead values left out, and their offsets; never changed
// after make or fixed.
struct LiveSnapshot::Encoded {
    ControlSnapshot snapshot;
    std::string text;
    Holes holes;
};

LiveSnapshot::LiveSnapshot(std::shared_ptr<const Encoded> encoded, PlayheadAnchors anchors, bool follows)
    : encoded_(std::move(encoded)), anchors_(std::move(anchors)), follows_(follows) {}

std::shared_ptr<const LiveSnapshot> LiveSnapshot::make(ControlSnapshot snapshot, PlayheadAnchors anchors) {
    auto encoded = std::make_shared<Encoded>();
    // The text is written before the snapshot is moved into the block, because writeSnapshot reads
    // it.
    encoded->text = writeSnapshot(snapshot, &encoded->holes);
    encoded->snapshot = std::move(snapshot);
    return std::make_shared<const LiveSnapshot>(std::move(encoded), std::move(anchors), true);
}

std::shared_ptr<const LiveSnapshot> LiveSnapshot::fixed(ControlSnapshot snapshot) {
    auto encoded = std::make_shared<Encoded>();
    encoded->text = writeSnapshot(snapshot, nullptr);
    encoded->snapshot = std::move(snapshot);
    // With no holes, text() returns the stored text as it is, whatever the time.
    return std::make_shared<const LiveSnapshot>(std::move(encoded), PlayheadAnchors{}, false);
}

std::shared_ptr<const LiveSnapshot> LiveSnapshot::withAnchors(PlayheadAnchors anchors) const {
    // Copies only the shared_ptr, so the new object shares the same text and holes.
    return std::make_shared<const LiveSnapshot>(encoded_, std::move(anchors), follows_);
}

const ControlSnapshot& LiveSnapshot::built() const { return encoded_->snapshot; }

bool LiveSnapshot::moving() const {
    // True if any hole's layer has an anchor that is playing; a fixed snapshot has no holes and so
    // is never moving.
    for (const Hole& hole : encoded_->holes)
        if (auto a = anchors_.find(hole.layer); a != anchors_.end() && a->second.playing) return true;
    return false;
}

std::string LiveSnapshot::text(double now) const {
    if (encoded_->holes.empty()) return encoded_->text;
    return pieces(now).joined();
}

LiveSnapshot::Pieces LiveSnapshot::pieces(double now) const {
    const Encoded& e = *encoded_;
    Pieces out;
    out.owner = encoded_;
    out.shared.reserve(e.holes.size() + 1);
    out.fields.reserve(e.holes.size());
    const std::string_view text = e.text;
    std::size_t from = 0;
    for (const Hole& hole : e.holes) {
        // Cuts the text from the previous hole up to this one; for example, with holes at 40 and
        // 52, the shared pieces are [0,40), [40,52) and the tail.
        out.shared.push_back(text.substr(from, hole.at - from));
        from = hole.at;
        const auto a = anchors_.find(hole.layer);
        // A layer with no anchor passes nullptr, and playheadAt decides the values in that case.
        const PlayheadPosition p = playheadAt(a == anchors_.end() ? nullptr : &a->second, now);
        std::string& field = out.fields.emplace_back();
        switch (hole.field) {
            case PlayheadField::currentTime: appendNumber(field, p.currentTime); break;
            case PlayheadField::duration: appendNumber(field, p.duration); break;
            case PlayheadField::playing: field = p.playing ? "true" : "false"; break;
        }
    }
    // The tail after the last hole, which makes shared one longer than fields.
    out.shared.push_back(text.substr(from));
    return out;
}

std::size_t LiveSnapshot::Pieces::size() const {
    std::size_t n = 0;
    for (auto piece : shared) n += piece.size();
    for (const auto& field : fields) n += field.size();
    return n;
}

std::string LiveSnapshot::Pieces::joined() const {
    std::string out;
    out.reserve(size());
    for (std::size_t i = 0; i < shared.size(); ++i) {
        out += shared[i];
        // Puts the pieces back in order; the final shared piece has no field after it.
        if (i < fields.size()) out += fields[i];
    }
    return out;
}

// Without holes, every playhead value is the one built into the snapshot.
std::string wireText(const ControlSnapshot& s) { return writeSnapshot(s, nullptr); }

std::string wireText(const ControlTransportMessage& m) {
    JsonText w;
    w.begin().key("type").string("transport");
    writePlayhead(w, m.layer, m.currentTime, m.duration, m.playing);
    w.end();
    return std::move(w.out);
}

// Parses the wire text, so the value matches what remotes receive, including any U+FFFD
// replacements.
Json toJson(const ControlSnapshot& s) { return Json::parse(wireText(s)); }
Json toJson(const ControlTransportMessage& m) { return Json::parse(wireText(m)); }

}  // namespace ombry
