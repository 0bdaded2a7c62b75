// The bounded container open, the track rule, the probe of a container's
// facts and the count of the frames the module decodes.
#include "media/media_probe.h"

#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "media/track_decoder.h"

namespace hx::media {

// ---- deadline and container --------------------------------------------------

void Deadline::startNow(std::chrono::milliseconds budget) {
  // Also clears passed, so a container reused for decoding after its open, as countFrames does,
  // gets a fresh budget from now.
  end = Clock::now() + budget;
  passed = false;
}

// FFmpeg's interrupt callback, where a nonzero return aborts the open or read in progress. passed
// is sticky: once time is up or *stop is true, every later call returns 1. A null stop bounds by
// time alone.
int Deadline::check(void* self) {
  auto* d = static_cast<Deadline*>(self);
  if (!d->passed && (Clock::now() >= d->end || (d->stop != nullptr && d->stop->load())))
    d->passed = true;
  return d->passed ? 1 : 0;
}

void Container::Closer::operator()(AVFormatContext* f) const { avformat_close_input(&f); }

// The deadline lives on the heap so its address survives moves of the Container, since the format
// context's interrupt callback keeps that address.
Container::Container() : deadline_(std::make_unique<Deadline>()) {}
Container::~Container() = default;
Container::Container(Container&&) noexcept = default;
Container& Container::operator=(Container&&) noexcept = default;

OpenResult openContainer(const std::string& path, std::chrono::milliseconds budget, Container* out,
                         const std::atomic<bool>* stop, int64_t codecProbeBytes) try {
  // Callers report by result; FFmpeg's own messages would only clutter
  // the console.
  av_log_set_level(AV_LOG_FATAL);
  Container c;
  const std::string url = "file:" + path;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set_int(&options, "probesize", codecProbeBytes, 0);
  av_dict_set_int(&options, "formatprobesize", kProbeBytes, 0);
  av_dict_set_int(&options, "analyzeduration", kAnalyzeMicroseconds, 0);
  // Both are set before the context exists, so one budget covers the allocation, the open and the
  // stream analysis together.
  c.deadline_->stop = stop;
  c.deadline_->startNow(budget);
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) {
    av_dict_free(&options);
    return OpenResult::noMemory;
  }
  // Installed before the open, so the open's own reads can be cut short.
  raw->interrupt_callback = {Deadline::check, c.deadline_.get()};
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);  // frees raw on failure
  av_dict_free(&options);
  // Checked before the open's result, because an open the callback interrupted also fails and must
  // report timedOut, not notMedia. An open that succeeded just as time ran out is closed here,
  // since c does not own it yet.
  if (c.deadline_->passed) {
    if (opened >= 0) avformat_close_input(&raw);
    return OpenResult::timedOut;
  }
  if (opened < 0) return opened == AVERROR(ENOMEM) ? OpenResult::noMemory : OpenResult::notMedia;
  // From here c owns the context, so every later return closes it through Closer.
  c.format_.reset(raw);
  const int analysed = avformat_find_stream_info(raw, nullptr);
  if (c.deadline_->passed) return OpenResult::timedOut;
  if (analysed < 0) return OpenResult::notMedia;
  *out = std::move(c);
  return OpenResult::opened;
} catch (...) {
  return OpenResult::noMemory;
}

namespace {

bool isAudio(const AVStream* s) {
  return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
         !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool isVideo(const AVStream* s) {
  return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
         !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

}  // namespace

// Two passes: the first asks whether any audio stream is marked default. For streams video, audio,
// audio(default), the enabled list is [2] and the full list [1, 2]. With none marked, both are [1,
// 2]. Attached pictures never count as audio.
std::vector<int> audioStreams(const AVFormatContext* f, bool enabledOnly) {
  bool anyMarked = false;
  for (unsigned i = 0; i < f->nb_streams; ++i)
    anyMarked |= isAudio(f->streams[i]) && (f->streams[i]->disposition & AV_DISPOSITION_DEFAULT);
  const bool markedOnly = enabledOnly && anyMarked;
  std::vector<int> out;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* s = f->streams[i];
    if (isAudio(s) && (!markedOnly || (s->disposition & AV_DISPOSITION_DEFAULT)))
      out.push_back(int(i));
  }
  return out;
}

double statedSeconds(const AVFormatContext* f, int stream) {
  const AVStream* s = f->streams[stream];
  // The stream's own duration in its time base comes first, so 441000 at 1/44100 is 10.0 s. The
  // container's duration in AV_TIME_BASE units comes next, and zero or unset durations give -1.
  if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return double(s->duration) * av_q2d(s->time_base);
  if (f->duration != AV_NOPTS_VALUE && f->duration > 0) return double(f->duration) / AV_TIME_BASE;
  return -1.0;
}

// ---- probe -------------------------------------------------------------------

namespace {

const char* openFailureText(OpenResult r) {
  switch (r) {
    case OpenResult::timedOut:
      return "opening took longer than its deadline";
    case OpenResult::noMemory:
      return "out of memory";
    case OpenResult::notMedia:
    case OpenResult::opened:
      break;
  }
  return "not a container libavformat can read";
}

const char* decodeFailureText(MediaError e) {
  switch (e) {
    case MediaError::noMemory:
      return "out of memory";
    case MediaError::noDecoder:
      return "no decoder for the audio codec";
    case MediaError::undecodable:
      return "the audio could not be decoded";
    case MediaError::rateTooHigh:
      return "the sample rate is too high";
    case MediaError::tooLarge:
    case MediaError::none:
      break;
  }
  return "the decoded track is too long";
}

}  // namespace

bool probeMedia(const std::string& path, MediaFacts* facts, std::string* error) {
  Container c;
  if (OpenResult r = openContainer(path, std::chrono::milliseconds(kOpenBudgetMs), &c);
      r != OpenResult::opened) {
    *error = openFailureText(r);
    return false;
  }
  const AVFormatContext* raw = c.format();
  MediaFacts f;
  f.container = raw->iformat->name ? raw->iformat->name : "";
  f.containerLong = raw->iformat->long_name ? raw->iformat->long_name : "";
  // These counts cover every stream, not only the enabled ones.
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    f.audioTracks += isAudio(raw->streams[i]) ? 1 : 0;
    f.videoTracks += isVideo(raw->streams[i]) ? 1 : 0;
  }
  const std::vector<int> enabled = audioStreams(raw, true);
  if (!enabled.empty()) {
    // The chosen track is the first enabled one, and trackNumber is its 1-based place among all
    // audio streams: with audio streams [1, 3] and stream 3 chosen, it is 2.
    f.streamIndex = enabled.front();
    const std::vector<int> all = audioStreams(raw, false);
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == f.streamIndex) f.trackNumber = int(i) + 1;
    const AVStream* s = raw->streams[f.streamIndex];
    const AVCodecDescriptor* d = avcodec_descriptor_get(s->codecpar->codec_id);
    f.codec = d ? d->name : avcodec_get_name(s->codecpar->codec_id);
    f.codecLong = d && d->long_name ? d->long_name : "";
    f.channels = s->codecpar->ch_layout.nb_channels;
    f.storedRate = s->codecpar->sample_rate;
    f.durationSeconds = statedSeconds(raw, f.streamIndex);
    // Set only when both are known: 2.5 s at 44100 Hz gives 110250 frames, and otherwise frames
    // stays -1.
    if (f.durationSeconds >= 0 && f.storedRate > 0)
      f.frames = std::llround(f.durationSeconds * f.storedRate);
  }
  *facts = f;
  return true;
}

// ---- frame count -------------------------------------------------------------

namespace {

// Converts into one reused block and keeps only the count.
class FrameCounter : public TrackConverter {
 public:
  using TrackConverter::TrackConverter;

 protected:
  uint8_t* roomFor(uint64_t /*kept*/, uint64_t frames, MediaError* error) override {
    // The same block is handed back for every chunk, whatever was kept, so each chunk overwrites
    // the last and only the frame count survives.
    const uint64_t bytes = frames * frameBytes();
    if (bytes > scratch_.max_size()) {
      *error = MediaError::noMemory;
      return nullptr;
    }
    if (scratch_.size() < bytes) scratch_.resize(size_t(bytes));
    return scratch_.data();
  }

 private:
  std::vector<uint8_t> scratch_;
};

// The whole number of Hz the module reads at, or 0 for its own choice.
int wholeRate(double moduleRate) {
  // NaN fails both comparisons and gives 0 too; 44100.0 gives 44100, and 22254.5 gives 0.
  if (!(moduleRate >= 1.0 && moduleRate <= double(kHighestInputRate))) return 0;
  return moduleRate == std::floor(moduleRate) ? int(moduleRate) : 0;
}

// The frames at outRate (0: the layer's own choice, given in *rate).
bool countFrames(const std::string& path, int outRate, int64_t* frames, int* rate,
                 std::string* error, const std::atomic<bool>* stop) try {
  Container c;
  if (OpenResult r = openContainer(path, std::chrono::milliseconds(kOpenBudgetMs), &c, stop);
      r != OpenResult::opened) {
    *error = stop != nullptr && stop->load() ? "stopped" : openFailureText(r);
    return false;
  }
  const std::vector<int> streams = audioStreams(c.format(), true);
  if (streams.empty()) {
    *error = "no audio track";
    return false;
  }
  TrackDecoder decoder(c.format(), streams.front());
  FrameCounter out(outRate);
  MediaError err = decoder.open();
  // Restarted after the decoder opens, so the decode has kConvertBudgetMs from now, however long
  // the container's open took.
  c.deadline().startNow(std::chrono::milliseconds(kConvertBudgetMs));
  if (err == MediaError::none) err = decoder.decode(out);
  // Checked before err, because a read the callback cut short can end the decode with an error.
  // That case must report the deadline or the stop instead.
  if (c.deadline().passed) {
    *error = stop != nullptr && stop->load() ? "stopped" : "decoding took longer than its deadline";
    return false;
  }
  if (err != MediaError::none) {
    *error = decodeFailureText(err);
    return false;
  }
  // A track with nothing in it is an empty sound at the track's own rate.
  *frames = int64_t(out.frames());
  *rate = out.configured() ? out.outRate()
                           : outRate > 0 ? outRate : soundRateFor(decoder.codec()->sample_rate);
  return true;
} catch (...) {
  *error = "out of memory";
  return false;
}

}  // namespace

bool countDecodedFrames(const std::string& path, double moduleRate, int64_t* frames,
                        std::string* error, const std::atomic<bool>* stop) {
  int rate = 0;
  // The rate found is discarded here; a moduleRate that is not a whole number of Hz is passed as
  // 0.
  return countFrames(path, wholeRate(moduleRate), frames, &rate, error, stop);
}

bool countDecodedFramesAtOwnRate(const std::string& path, int64_t* frames, int* rate,
                                 std::string* error, const std::atomic<bool>* stop) {
  return countFrames(path, 0, frames, rate, error, stop);
}

}  // namespace hx::media
