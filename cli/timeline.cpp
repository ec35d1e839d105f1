/*
 * Places inputs on one line of output frames and writes the FFmpeg filter graphs that play their
 * sound and pictures along it. The Timeline constructor fixes the starts and the total and refuses
 * inputs too short for their transitions, so the graph builders can rely on bodies that are never
 * negative. Both builders append input arguments and hand out input numbers in the same order,
 * which is what ties a label in the graph to its file. PipedBodyFrames has to count as
 * BuildPictureGraph does, because the graph picks pipe frames by position.
 */
#include "cli/timeline.h"

#include <algorithm>
#include <cstdio>

#include "cli/commands.h"
#include "cli/image_io.h"

namespace {

std::string FramesText(int64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

// Decoded sound as the graph mixes it: one rate, stereo, float.
std::string Normalised(int input, int64_t sampleRate) {
  return "[" + std::to_string(input) + ":a:0]aresample=" + std::to_string(sampleRate) +
         ",aformat=sample_fmts=fltp:channel_layouts=stereo";
}

// Exactly samples long: cut, then padded with silence.
std::string Exactly(int64_t samples) {
  // With samples at 48000, a track of 60000 loses its last 12000 and one of 30000 gains 18000 of
  // silence.
  const std::string n = std::to_string(samples);
  return ",atrim=end_sample=" + n + ",apad=whole_len=" + n;
}

}  // namespace

Timeline::Timeline(std::vector<TimelineInput> inputs, std::vector<int64_t> joints, FrameRate rate)
    : inputs_(std::move(inputs)), joints_(std::move(joints)), rate_(rate) {
  for (size_t i = 0; i < inputs_.size(); ++i) {
    // The two transitions of an input may touch but not share frames: 30 frames with 20 in and 15
    // out would need 35 and are refused. Without transitions one frame is still required.
    const int64_t needed = head(i) + tail(i);
    if (inputs_[i].frames < std::max<int64_t>(needed, 1)) {
      std::string why = "it needs at least 1";
      if (needed > 0) {
        why = "fewer than its transitions' " + std::to_string(needed);
        if (head(i) > 0 && tail(i) > 0) why += " (" + std::to_string(head(i)) + " in, " + std::to_string(tail(i)) + " out)";
      }
      throw UserError(Quoted(inputs_[i].path) + " lasts " + FramesText(inputs_[i].frames) + " at " +
                          FrameRateText(rate_) + " fps, " + why +
                          ": make --duration shorter (or --hold longer for a still)", 1);
    }
    // An input starts where its head overlaps the end of the one before. Inputs of 100, 80 and 60
    // frames with joints of 20 and 10 start at 0, 80 and 150, and the total is 210.
    starts_.push_back(total_ - head(i));
    total_ += inputs_[i].frames - head(i);
  }
}

std::optional<SoundGraph> BuildSoundGraph(const Timeline& timeline, const SoundChoice& sound, int firstInput) {
  const FrameRate rate = timeline.rate();
  const int64_t sr = sound.sampleRate;
  auto at = [&](int64_t frame) { return SampleAtFrame(frame, rate, sr); };
  const int64_t total = at(timeline.frames());
  SoundGraph out;
  std::vector<std::string> tracks;
  int next = firstInput;
  auto addInput = [&](const std::string& path) {
    // The other stream kinds are switched off for a file wanted for its sound alone. The file:
    // prefix keeps a name with a colon in it from being read as a protocol.
    out.inputArgs.insert(out.inputArgs.end(), {"-vn", "-sn", "-dn", "-i", "file:" + path});
    return next++;
  };
  // Music replaces the inputs' own sound unless mix is set.
  const bool clipsSound = sound.music.empty() || sound.mix;
  for (size_t i = 0; clipsSound && i < timeline.size(); ++i) {
    const TimelineInput& input = timeline.input(i);
    if (!input.hasAudio) continue;
    const int64_t first = at(timeline.start(i));
    // The length is the difference of two positions on the output, not the frame count converted
    // by itself. At 30000/1001 fps and 48000 Hz a frame is 1601.6 samples, so lengths rounded one
    // by one would drift from the pictures.
    const int64_t length = at(timeline.start(i) + input.frames) - first;
    std::string chain = Normalised(addInput(input.path), sr);
    // Sound that starts before or after the pictures keeps that distance.
    const auto lead = static_cast<int64_t>(std::llround(input.audioLead * static_cast<double>(sr)));
    if (lead > 0) chain += ",adelay=delays=" + std::to_string(lead) + "S:all=1";
    // A lead of 0.5 s at 48000 Hz puts 24000 samples of silence in front; a lead of -0.5 s drops
    // the first 24000 samples.
    if (lead < 0) chain += ",atrim=start_sample=" + std::to_string(-lead);
    // Timestamps are made anew from the sample count because atrim keeps the old ones. The exact
    // length comes after the lead, so the delay or cut counts towards it.
    chain += ",asetpts=N/SR/TB" + Exactly(length);
    if (timeline.head(i) > 0) {
      chain += ",afade=t=in:ss=0:ns=" + std::to_string(at(timeline.start(i) + timeline.head(i)) - first) + ":curve=qsin";
    }
    if (timeline.tail(i) > 0) {
      const int64_t fadeStart = at(timeline.start(i) + input.frames - timeline.tail(i)) - first;
      // The fade runs from the first sample of the tail to the track's end. Fade positions count
      // from the track's own start, so they must come before the delay that moves it into place.
      chain += ",afade=t=out:ss=" + std::to_string(fadeStart) + ":ns=" + std::to_string(length - fadeStart) +
               ":curve=qsin";
    }
    if (first > 0) chain += ",adelay=delays=" + std::to_string(first) + "S:all=1";
    const std::string label = "[s" + std::to_string(tracks.size()) + "]";
    out.graph += chain + label + ";";
    tracks.push_back(label);
  }
  if (!sound.music.empty()) {
    std::string chain = Normalised(addInput(sound.music), sr) + ",asetpts=N/SR/TB" + Exactly(total);
    // Capped at the total, so the fade's start cannot be negative in a short output.
    const auto fade = std::min(total, static_cast<int64_t>(sound.fadeOutSeconds * static_cast<double>(sr)));
    // Only music known to outlast the output is faded; an unknown length of 0 fails this test. A
    // 10 s output at 48000 Hz with a 2 s fade starts it at sample 384000 and runs it for 96000.
    if (fade > 0 && sound.musicSeconds * static_cast<double>(sr) > static_cast<double>(total)) {
      chain += ",afade=t=out:ss=" + std::to_string(total - fade) + ":ns=" + std::to_string(fade);
    }
    const std::string label = "[s" + std::to_string(tracks.size()) + "]";
    out.graph += chain + label + ";";
    tracks.push_back(label);
  }
  if (tracks.empty()) return std::nullopt;
  for (const std::string& label : tracks) out.graph += label;
  if (tracks.size() > 1) {
    // normalize=0 keeps amix from scaling the tracks down by their number, which would upset the
    // levels of the crossfades.
    out.graph += "amix=inputs=" + std::to_string(tracks.size()) + ":duration=longest:normalize=0";
  } else {
    out.graph += "anull";
  }
  out.graph += Exactly(total) + "[aout]";
  return out;
}

int64_t PipedBodyFrames(const Timeline& timeline, const std::vector<BodySource>& sources, size_t i) {
  const int64_t body = timeline.input(i).frames - timeline.head(i) - timeline.tail(i);
  switch (sources[i]) {
    case BodySource::kFrames: return body;
    // A still whose transitions use up its whole length has no body and sends no frame.
    case BodySource::kHeld: return std::min<int64_t>(body, 1);
    case BodySource::kClip: return 0;
  }
  return body;
}

PictureGraph BuildPictureGraph(const Timeline& timeline, const std::vector<BodySource>& sources,
                               const std::vector<TimedClip>& clips, int firstInput) {
  // The segments in order: frames [from, from + count) of the pipe, held
  // for `hold` frames when held, or `count` frames of timeline input
  // `input`'s clip, ffmpeg's input `clip`.
  struct Segment {
    int64_t from = 0, count = 0, hold = 0;
    int clip = -1;
    size_t input = 0;
  };
  std::vector<Segment> segments;
  int64_t piped = 0;
  // Takes the next count frames of the pipe; piped is the position of the first frame not yet
  // claimed.
  auto pipe = [&](int64_t count) {
    if (count <= 0) return;
    // Neighbouring runs of the pipe are one segment.
    if (!segments.empty() && segments.back().clip < 0 && segments.back().hold == 0 &&
        segments.back().from + segments.back().count == piped) {
      // A transition of 20 frames followed by a piped body of 60 becomes one segment of 80. A held
      // segment is never extended, since its loop would no longer stand for one frame.
      segments.back().count += count;
    } else {
      segments.push_back({piped, count, 0, -1, 0});
    }
    piped += count;
  };
  PictureGraph out;
  int next = firstInput;
  for (size_t i = 0; i < timeline.size(); ++i) {
    const int64_t body = timeline.input(i).frames - timeline.head(i) - timeline.tail(i);
    if (body > 0 && sources[i] == BodySource::kHeld) {
      // One pipe frame is claimed but body frames are shown. A clip's segment below claims none,
      // so piped stays put there.
      segments.push_back({piped, 1, body, -1, 0});
      ++piped;
    } else if (body > 0 && sources[i] == BodySource::kClip) {
      // Decoders take turns, one body after another, but each holds frames
      // for its threads from the start: two threads keep up with an encoder.
      out.inputArgs.insert(out.inputArgs.end(), {"-an", "-sn", "-dn", "-threads", "2"});
      out.inputArgs.insert(out.inputArgs.end(), clips[i].inputArgs.begin(), clips[i].inputArgs.end());
      segments.push_back({0, body, 0, next++, i});
    } else {
      pipe(body);
    }
    pipe(timeline.tail(i));
  }
  int branches = 0;
  for (const Segment& s : segments) branches += s.clip < 0 ? 1 : 0;
  // A filter output can feed only one consumer, so the pipe is split into a branch for each
  // segment that reads it. The branches are handed out in segment order further down.
  std::string graph = "[0:v]split=" + std::to_string(branches);
  for (int k = 0; k < branches; ++k) graph += "[p" + std::to_string(k) + "]";
  graph += ";";
  int branch = 0;
  std::string joined;
  for (size_t k = 0; k < segments.size(); ++k) {
    const Segment& s = segments[k];
    const std::string label = "[c" + std::to_string(k) + "]";
    if (s.clip >= 0) {
      // A clip that ends a little early shows its last picture again.
      graph += "[" + std::to_string(s.clip) + ":v:0]" + clips[s.input].filter +
               ",tpad=stop=-1:stop_mode=clone,trim=end_frame=" + std::to_string(s.count);
    } else {
      // end_frame is exclusive: from 50 with a count of 10 gives frames 50 to 59.
      graph += "[p" + std::to_string(branch++) + "]trim=start_frame=" + std::to_string(s.from) +
               ":end_frame=" + std::to_string(s.from + s.count);
      // loop counts the repeats after the first showing, so a hold of 75 frames asks for 74.
      if (s.hold > 0) graph += ",loop=loop=" + std::to_string(s.hold - 1) + ":size=1:start=0";
    }
    // concat expects segments that start at time 0 and share one sample aspect ratio; trim alone
    // would leave the old timestamps.
    graph += ",setpts=N,setsar=1" + label + ";";
    joined += label;
  }
  const FrameRate rate = timeline.rate();
  // The time base becomes one output frame, 1001/30000 for 30000/1001 fps, so that frame N has
  // timestamp N.
  graph += joined + "concat=n=" + std::to_string(segments.size()) + ":v=1:a=0,settb=expr=" + std::to_string(rate.den) +
           "/" + std::to_string(rate.num) + ",setpts=N[vjoin]";
  out.graph = graph;
  out.inputs = next - firstInput;
  return out;
}
