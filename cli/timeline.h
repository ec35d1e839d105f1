// The plan of a join: where each input's frames fall in the output, where
// each transition overlaps two of them, and the sound track that goes with
// it, at the output's frame rate.
//
// Inputs play one after another; each neighbouring pair overlaps by its
// transition's frames, the outgoing input's last frames under the incoming
// one's first, as FFmpeg's xfade lays them out. The output lasts the sum of
// the inputs minus the overlaps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/frame_rate.h"
#include "cli/video_io.h"

struct TimelineInput {
  std::string path;
  int64_t frames = 0;  // at the output rate
  bool hasAudio = false;
  double audioLead = 0;  // the sound's start minus the pictures', seconds
};

class Timeline {
 public:
  // joints[i] frames of transition between inputs i and i + 1 (one fewer
  // than the inputs). Throws UserError when an input is too short for the
  // transitions on both its sides.
  Timeline(std::vector<TimelineInput> inputs, std::vector<int64_t> joints, FrameRate rate);

  size_t size() const { return inputs_.size(); }
  const TimelineInput& input(size_t i) const { return inputs_[i]; }
  FrameRate rate() const { return rate_; }
  // The output frame of input i's first frame.
  int64_t start(size_t i) const { return starts_[i]; }
  // Frames of input i drawn under the transition before it (head) and
  // after it (tail); 0 at the ends of the output.
  int64_t head(size_t i) const { return i == 0 ? 0 : joints_[i - 1]; }
  int64_t tail(size_t i) const { return i + 1 == inputs_.size() ? 0 : joints_[i]; }
  int64_t frames() const { return total_; }

 private:
  std::vector<TimelineInput> inputs_;
  std::vector<int64_t> joints_, starts_;
  FrameRate rate_;
  int64_t total_ = 0;
};

struct SoundChoice {
  std::string music;          // --audio FILE, or empty
  double musicSeconds = 0;    // its length (0: unknown)
  bool mix = false;           // the music with the inputs' sound, not instead of it
  double fadeOutSeconds = 2;  // music longer than the output fades out over this much of its end
  int64_t sampleRate = 48000;
};

// The sound of the timeline as an FFmpeg filter graph over the inputs'
// files, run by the ffmpeg that encodes the video. A graph rather than raw
// PCM through pipes of our own: FFmpeg decodes, resamples and mixes every
// input's sound in one place, counts in samples (atrim, apad, afade and
// adelay all take sample numbers), and muxes the track beside the pictures
// with no second stream to keep in step.
//
// Each input's sound plays with its pictures, trimmed or padded with
// silence to exactly its length, and each transition crossfades the two
// with equal power (the outgoing track at cos, the incoming at sin of the
// same quarter turn, so the total power stays even); inputs without sound
// are silence. Every boundary is the sample at which its frame starts.
// std::nullopt when nothing has sound. The first input file given to
// FFmpeg is number firstInput.
struct SoundGraph {
  std::vector<std::string> inputArgs;
  std::string graph;  // ends in [aout]
};
std::optional<SoundGraph> BuildSoundGraph(const Timeline& timeline, const SoundChoice& sound, int firstInput);

// Where an input's body (its frames outside the transitions) comes from in
// the encoding ffmpeg's graph. The transitions always come through our
// frames pipe (input 0).
enum class BodySource {
  kFrames,  // every frame through the pipe
  kHeld,    // a still: one frame through the pipe, held for the body's length in the graph
  kClip,    // decoded by ffmpeg from the clip's file, as TimedVideoReader reads it
};

// The frames the pipe carries for input i's body: all of them, one, or none.
int64_t PipedBodyFrames(const Timeline& timeline, const std::vector<BodySource>& sources, size_t i);

// The video of the timeline as a graph over the pipe and the clips' files:
// each body and each transition a segment, joined by concat in order, with
// timestamps made anew (frame k at k / rate). The pipe's frames are, in
// order, each input's piped body frames, then the transition after it.
// clips[i] is input i's plan when sources[i] is kClip, from its body's
// first frame; clip inputs are numbered from firstInput, in order. The graph
// holds numbers and labels only, never a file's name.
PictureGraph BuildPictureGraph(const Timeline& timeline, const std::vector<BodySource>& sources,
                               const std::vector<TimedClip>& clips, int firstInput);
