#pragma once
// Small helpers shared by the asset prober, the player and the still decoder. Internal to Media.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Gpu/Orientation.hpp"
#include "Platform/Gpu/VideoFrame.hpp"
#include "Platform/Media/MediaTypes.hpp"

namespace ombry::media::ff {

// Closes the input and, for a file opened by openInput, the file's own I/O layer.
struct FormatCloser {
    void operator()(AVFormatContext* f) const;
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

std::string errorText(int err);

// Silences FFmpeg's own logging and caps the size of any one of its allocations (once per process); every
// way into FFmpeg calls it first.
void quietLibraries();

// Opens and probes a file through a read layer that `interrupt` (may be null) can break out of, so a
// stalled read (a pipe, a hung share) ends with the stop flag or the deadline. The failure says which
// case it is: empty, incomplete, not media; cancelled or timed out when interrupted.
FormatPtr openInput(const std::string& path, const IoInterrupt* interrupt, MediaFailure& failure);
// Hands a file opened by openInput to another interrupt (its new owner's).
void setInterrupt(AVFormatContext* fmt, const IoInterrupt* interrupt);
// Whether `path` still names the very file openInput opened (not replaced, moved away, changed or gone).
bool stillAtPath(const AVFormatContext* fmt, const std::string& path);

// The decoder to use for a stream: libvpx for VP8/VP9 carrying alpha, which the native VP9 decoder drops.
const AVCodec* decoderFor(const AVStream* st);

// Opens a decoder for a stream; threads > 0 or 0 for automatic.
CodecPtr openDecoder(const AVStream* st, int threads, MediaFailure& failure);

// Decoder threads for playing a picture stream in step with its clock. A frame-threaded decoder gives
// out its first picture only once each of its threads has taken a packet, one hand-off after the other,
// so every thread beyond what the picture rate needs makes a start later (and more so on a busy machine)
// without making playback smoother: three up to 1080p60's rate of pixels, one more for each further
// 1080p60's worth, at most one per CPU.
int playbackThreads(const AVStream* st);
// Decoder threads for a heavy stream once its first picture is out (from 1080p60's rate of pixels up, or
// pictures from 1080p up that each stand alone, which frame threads decode side by side): as many as
// FFmpeg's own automatic choice, one per CPU and one more, at most 16. 0 for a lighter stream.
int heavyPlaybackThreads(const AVStream* st);

// A stream that shows pictures: video with a size, not cover art, not text drawn as a picture (a text
// demuxer accepts any text file).
bool isPictureStream(const AVStream* st);

// A stream that sounds: audio with a rate and channels.
bool isSoundStream(const AVStream* st);

StageOrientation streamOrientation(const AVStream* st);

// Whether the stream's pictures carry alpha (pixel format, or the WebM alpha_mode tag).
bool streamHasAlpha(const AVStream* st);

double seconds(int64_t ts, AVRational tb);

// Where a stream ends, in seconds from the file's start (the players' clock), when the file says: its own
// length, or Matroska's end tag. 0 when unknown.
double streamEnd(const AVFormatContext* fmt, const AVStream* st);

// Buffers handed to swscale or a decoder: rows padded to 64 bytes, the start aligned to 64 and a tail
// of at least AV_INPUT_BUFFER_PADDING_SIZE bytes, since their vector code reads and writes whole blocks
// past a row's end (StillImage::padded and VideoFrame::allocate lay them out so).
int paddedLinesize(int rowBytes);
size_t paddedBufferSize(int linesize, int rows);

// The first picture of a file's first video stream (a still, or a clip's first frame), decoded on the
// calling thread. Nothing when it cannot be read or either side exceeds `maxSide`; `codec` receives the
// stream's codec.
FramePtr decodeFirstPicture(const std::string& path, int maxSide, AVCodecID* codec = nullptr);

// The matrix a frame's YUV is coded with: the one it names, else BT.601 for a still picture (JPEG, WebP
// and AV1 stills mean it) and for a clip's frame under 720 lines, BT.709 for a larger clip's. `clipFrame`:
// the player's every frame and a clip's thumbnail, so that the two agree.
VideoColorMatrix frameMatrix(const AVFrame* f, bool clipFrame);
// Whether its YUV uses the full 0-255 range (JPEG's) rather than the video range.
bool isFullRange(const AVFrame* f);
// swscale's coefficients for a matrix.
const int* swsCoefficients(VideoColorMatrix matrix);

// Converts a picture into one packed plane of `format` at w by h, in `dst` laid out as above, YUV taken
// with the frame's own matrix and range (frameMatrix).
bool scalePicture(const AVFrame* src, AVPixelFormat format, int w, int h, uint8_t* dst, int linesize,
                  bool clipFrame = false);

// A 10-bit 4:2:0 picture into 8-bit 4:2:0 planes of its own size, byte for byte what swscale writes for
// limited range (a 2x2 ordered dither, then a shift by two), in vector code: for 2160p some 2 ms where
// swscale's scalar loop takes 11. False for any other picture format.
bool ditherTenBit420(const AVFrame* src, uint8_t* const dst[3], const int dstStride[3]);

}  // namespace ombry::media::ff
