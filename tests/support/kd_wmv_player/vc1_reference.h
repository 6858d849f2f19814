// Helpers of the VC-1 reference comparisons: ASF wrapping of writer-made streams, decoding with
// ffmpeg and with our decoders, and frame comparison.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kd_wmv_player/api.h"
#include "kd_wmv_player/asf.h"
#include "kd_wmv_player/asf_writer.h"
#include "kd_wmv_player/vc1_stream_writer.h"
#include "kd_wmv_player/vc1_writer.h"
#include "kd_wmv_player/test_util.h"

namespace quibrel::wmv::test {

// One picture as the stream writer emits it, kept in decode order; pts is its display time in
// milliseconds, so it need not rise from one element to the next.
struct CodedPicture {
  std::vector<uint8_t> data;  // WMV3 object or WVC1 access unit
  bool key = false;
  uint32_t pts = 0;
};

// Wraps pictures into an ASF file in decode order with the given presentation times.
inline std::vector<uint8_t> make_vc1_asf(uint32_t fourcc_value, int32_t width, int32_t height,
                                         const std::vector<uint8_t>& extradata,
                                         const std::vector<CodedPicture>& pictures) {
  AsfWriter w;
  w.packet_size = 1500;
  w.preroll_ms = 0;
  // 400000 units of 100 ns are 40 ms, the spacing the encode helpers give to pts, plus one spare
  // interval: 3 pictures give 1600000, or 160 ms.
  w.play_duration_100ns = uint64_t(pictures.size() + 1) * 400000;
  w.add_video_stream(1, fourcc_value, width, height, extradata);
  uint32_t n = 0;
  // Object numbers count up in decode order, while pts may jump back and forth when B pictures are
  // present.
  for (const auto& p : pictures) w.add_media_object(1, p.key, n++, p.pts, p.data);
  return w.finish();
}

// Result of one decode, in output order. An empty error string means success; the width and height
// stay 0 when no frame came out.
struct DecodedFrames {
  uint32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;  // planar Y, U, V
  std::string error;
};

// Joins the planes without gaps in the order that ffmpeg's yuv420p raw video uses, so frames of
// both decoders can be compared byte by byte.
inline std::vector<uint8_t> planar(const YuvFrame& f) {
  std::vector<uint8_t> out = f.y;
  out.insert(out.end(), f.u.begin(), f.u.end());
  out.insert(out.end(), f.v.begin(), f.v.end());
  return out;
}

// Our decode of an ASF file through the reader, the assembler and the decoder interface.
inline DecodedFrames decode_ours(const std::vector<uint8_t>& file) {
  DecodedFrames out;
  // The same cursor serves the header parser and then the packet loop, so the packets are read
  // from where the header parser left it.
  ByteCursor cur(file);
  auto h = parse_asf_header(cur);
  if (!h) {
    out.error = h.error().display();
    return out;
  }
  const AsfVideoStream& vs = h->video_streams.at(0);
  const bool wvc1 = vs.fourcc == fourcc("WVC1");
  // Just one of the two decoders is filled, according to wvc1; the calls below must test the same
  // flag before they dereference one. Any fourcc other than WVC1 goes to the WMV3 decoder.
  std::optional<Wmv3Decoder> w3;
  std::optional<Wvc1Decoder> w1;
  if (wvc1) {
    auto d = Wvc1Decoder::create(uint32_t(vs.width), vs.height, vs.extradata);
    if (!d) {
      out.error = d.error().display();
      return out;
    }
    w1.emplace(std::move(*d));
  } else {
    auto d = Wmv3Decoder::create(uint32_t(vs.width), vs.height, vs.extradata);
    if (!d) {
      out.error = d.error().display();
      return out;
    }
    w3.emplace(std::move(*d));
  }
  auto take = [&](std::optional<DecodedPicture> p) {
    if (!p) return;
    out.width = p->frame.width;
    out.height = p->frame.height;
    out.frames.push_back(planar(p->frame));
  };
  MediaObjectAssembler as;
  while (true) {
    auto pk = read_asf_packet(*h, cur);
    // Reading packets until one fails is the way out of the loop, so a failed read is not reported
    // as an error. A decode that stops early shows up as a wrong frame count in the callers.
    if (!pk) break;
    for (auto& pl : *pk) {
      auto m = as.push_payload(std::move(pl));
      // A payload may be just a fragment of a picture; decoding waits until the assembler hands
      // back an object.
      if (!m) continue;
      auto r = wvc1 ? w1->decode_access_unit(m->data, m->key, m->pts) : w3->decode_frame(m->data, m->key, m->pts);
      if (!r) {
        out.error = r.error().display();
        return out;
      }
      take(std::move(*r));
    }
  }
  // An anchor picture is held until the next anchor arrives, so the last one comes out only here.
  // Without the flush the result would be one frame short.
  take(wvc1 ? w1->flush() : w3->flush());
  return out;
}

// Decodes with the ffmpeg tool into a raw file beside the input and cuts that into frames. One
// thread and no CPU-specific code keep the reference plain, and passthrough stops ffmpeg from
// repeating or dropping frames to even out the timing.
inline DecodedFrames decode_ffmpeg(const std::string& file, uint32_t width, uint32_t height) {
  DecodedFrames out;
  const std::string yuv = file + ".ref.yuv";
  const std::string cmd = "ffmpeg -v error -y -cpuflags 0 -threads 1 -i '" + file +
                          "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + yuv + "'";
  if (std::system(cmd.c_str()) != 0) {
    out.error = "ffmpeg failed";
    return out;
  }
  const auto dims = run_capture("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                                file + "'");
  // The caller's size stays in force if the ffprobe output cannot be parsed, because sscanf leaves
  // unconverted values alone.
  unsigned fw = width, fh = height;
  std::sscanf(dims.c_str(), "%u,%u", &fw, &fh);
  const auto data = read_file(yuv);
  // Chroma sides round up, so a 5x3 picture takes 15 + 2 * (3 * 2) = 27 bytes.
  const size_t fsize = size_t(fw) * fh + 2 * (size_t((fw + 1) / 2) * ((fh + 1) / 2));
  out.width = std::min(fw, width);
  out.height = std::min(fh, height);
  // An incomplete frame at the end of the file is ignored.
  for (size_t off = 0; off + fsize <= data.size(); off += fsize) {
    // Crop to width x height.
    std::vector<uint8_t> f;
    const uint8_t* y = data.data() + off;
    for (uint32_t r = 0; r < out.height; ++r) f.insert(f.end(), y + size_t(r) * fw, y + size_t(r) * fw + out.width);
    const size_t cw = (fw + 1) / 2, ch = (fh + 1) / 2;
    for (int pl = 0; pl < 2; ++pl) {
      // The U plane follows fw * fh luma bytes and V follows U. Offsets use the full decoded size,
      // not the cropped one.
      const uint8_t* c = y + size_t(fw) * fh + size_t(pl) * cw * ch;
      for (uint32_t r = 0; r < out.height / 2; ++r) f.insert(f.end(), c + r * cw, c + r * cw + out.width / 2);
    }
    out.frames.push_back(std::move(f));
  }
  return out;
}

// Expects both decodes to hold the same pictures; reports the first differing sample.
inline void expect_same_frames(const DecodedFrames& ours, const DecodedFrames& ref, const std::string& label) {
  ASSERT_TRUE(ours.error.empty()) << label << ": " << ours.error;
  ASSERT_TRUE(ref.error.empty()) << label << ": " << ref.error;
  ASSERT_EQ(ours.frames.size(), ref.frames.size()) << label;
  ASSERT_EQ(ours.width, ref.width) << label;
  ASSERT_EQ(ours.height, ref.height) << label;
  for (size_t i = 0; i < ours.frames.size(); ++i) {
    const auto& a = ours.frames[i];
    const auto& b = ref.frames[i];
    ASSERT_EQ(a.size(), b.size()) << label << " frame " << i;
    if (a == b) continue;
    // The frames have equal sizes and are known to differ, so the scan below ends inside both
    // vectors.
    size_t k = 0;
    while (a[k] == b[k]) ++k;
    const size_t ysize = size_t(ours.width) * ours.height;
    std::string where;
    if (k < ysize) {
      where = "Y x=" + std::to_string(k % ours.width) + " y=" + std::to_string(k / ours.width);
    } else {
      // Each chroma plane is a quarter of the luma size. At 320x240, k = 96010 lies 19210 bytes
      // past the luma, beyond the 19200 bytes of U, so it is V at x=10 y=0.
      const size_t c = (k - ysize) % (ysize / 4), cw = ours.width / 2;
      where = std::string(k - ysize < ysize / 4 ? "U" : "V") + " x=" + std::to_string(c % cw) + " y=" + std::to_string(c / cw);
    }
    size_t diffs = 0;
    for (size_t j = 0; j < a.size(); ++j) diffs += a[j] != b[j];
    if (std::getenv("KD_WMV_DUMP")) {
      write_file(work_dir("vc1") / (label + ".ours.frame"), a);
      write_file(work_dir("vc1") / (label + ".ref.frame"), b);
    }
    ADD_FAILURE() << label << " frame " << i << " differs at " << where << ": ours " << int(a[k]) << " ffmpeg "
                  << int(b[k]) << " (" << diffs << " samples differ)";
    // Stops at the first bad frame, since pictures predicted from it would mostly differ too.
    return;
  }
}

// ---- Runners of writer-made streams against ffmpeg ----

struct Wmv3Case {
  // Also the file name in the work folder, so cases that share a name overwrite each other's
  // files.
  std::string name;
  StructC c;
  uint32_t width = 320, height = 240;
  std::vector<Vc1PictureParams> pictures;  // decode order; I/BI only
};

// The display slot of each picture in decode order: an anchor (I, P, skipped) is shown once the
// next anchor arrives, after the B and BI pictures decoded between them, which are shown at once.
inline std::vector<uint32_t> display_slots(const std::vector<Vc1PictureParams>& pictures) {
  // For I P B B P the slots are 0, 3, 1, 2, 4: the first P waits while both B pictures take slots
  // 1 and 2. Every picture gets its own slot, so no two share a pts.
  std::vector<uint32_t> slot(pictures.size());
  uint32_t display = 0;
  size_t held = SIZE_MAX;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const bool b = pictures[i].type == PictureType::BI || pictures[i].type == PictureType::B;
    if (b) {
      slot[i] = display++;
      continue;
    }
    if (held != SIZE_MAX) slot[held] = display++;
    held = i;
  }
  if (held != SIZE_MAX) slot[held] = display++;
  return slot;
}

// The pictures of a case in decode order, 40 ms apart in display order.
inline std::vector<CodedPicture> encode_wmv3(const Wmv3Case& k, uint32_t seed) {
  // The header is written and parsed back, so the writer works from the values a decoder will
  // read.
  auto seq = parse_wmv3_sequence_header(write_struct_c(k.c));
  EXPECT_TRUE(seq);
  Vc1StreamWriter w(*seq, (k.width + 15) / 16, (k.height + 15) / 16, seed);
  const std::vector<uint32_t> slot = display_slots(k.pictures);
  std::vector<CodedPicture> out;
  for (size_t i = 0; i < k.pictures.size(); ++i) {
    CodedPicture cp;
    // One writer must produce all pictures in decode order, because its random engine and the
    // anchor motion carry over from one picture to the next.
    cp.data = w.write_picture(k.pictures[i]);
    cp.key = k.pictures[i].type == PictureType::I;
    cp.pts = 40 * slot[i];
    out.push_back(std::move(cp));
  }
  return out;
}

// Our decoder reads the file from memory and ffmpeg reads the same bytes from disk. The count
// check does not stop the test, so the detailed comparison still runs after it.
inline void run_wmv3(const Wmv3Case& k, uint32_t seed) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed: skipping the VC-1 reference comparison";
  const auto pics = encode_wmv3(k, seed);
  const auto file = make_vc1_asf(fourcc("WMV3"), int32_t(k.width), int32_t(k.height), write_struct_c(k.c), pics);
  const auto path = (work_dir("vc1") / (k.name + ".asf")).string();
  write_file(path, file);
  const auto ours = decode_ours(file);
  const auto ref = decode_ffmpeg(path, k.width, k.height);
  EXPECT_EQ(ours.frames.size(), k.pictures.size()) << k.name;
  expect_same_frames(ours, ref, k.name);
}

struct Wvc1Case {
  std::string name;
  AdvancedSequence seq;
  EntryPoint ep;
  int32_t asf_width = -1, asf_height = -1;  // -1: the coded size
  std::vector<Vc1PictureParams> pictures;
};

// The sequence header unit (0x0F) must come before the entry point unit (0x0E), which is read in
// its context.
inline std::vector<uint8_t> wvc1_extradata(const Wvc1Case& k) {
  auto d = start_code_unit(0x0F, write_advanced_sequence(k.seq));
  auto e = start_code_unit(0x0E, write_entry_point(k.ep));
  d.insert(d.end(), e.begin(), e.end());
  return d;
}

// The access units of a case in decode order, 40 ms apart in display order.
inline std::vector<CodedPicture> encode_wvc1(const Wvc1Case& k, uint32_t seed) {
  auto seq = parse_wvc1_extradata(wvc1_extradata(k));
  EXPECT_TRUE(seq) << seq.error().display();
  // EXPECT_TRUE does not leave the function, so this return keeps the failed result from being
  // dereferenced below.
  if (!seq) return {};
  Vc1StreamWriter w(*seq, (seq->coded_width + 15) / 16, (seq->coded_height + 15) / 16, seed);
  const std::vector<uint32_t> slot = display_slots(k.pictures);
  std::vector<CodedPicture> pics;
  for (size_t i = 0; i < k.pictures.size(); ++i) {
    CodedPicture cp;
    cp.data = start_code_unit(0x0D, w.write_picture(k.pictures[i]));
    cp.key = k.pictures[i].type == PictureType::I;
    cp.pts = 40 * slot[i];
    pics.push_back(std::move(cp));
  }
  return pics;
}

inline void run_wvc1(const Wvc1Case& k, uint32_t seed) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed: skipping the VC-1 reference comparison";
  const auto extradata = wvc1_extradata(k);
  auto seq = parse_wvc1_extradata(extradata);
  ASSERT_TRUE(seq) << seq.error().display();
  const auto pics = encode_wvc1(k, seed);
  const int32_t aw = k.asf_width < 0 ? int32_t(seq->coded_width) : k.asf_width;
  const int32_t ah = k.asf_height < 0 ? int32_t(seq->coded_height) : k.asf_height;
  const auto file = make_vc1_asf(fourcc("WVC1"), aw, ah, extradata, pics);
  const auto path = (work_dir("vc1") / (k.name + ".asf")).string();
  write_file(path, file);
  const auto ours = decode_ours(file);
  // ffmpeg's frames are cropped to the size our decoder reported; if it gave no frames, the
  // container size is used instead.
  const auto ref = decode_ffmpeg(path, ours.width ? ours.width : uint32_t(aw), ours.height ? ours.height : uint32_t(ah));
  EXPECT_EQ(ours.frames.size(), k.pictures.size()) << k.name;
  expect_same_frames(ours, ref, k.name);
}

}  // namespace quibrel::wmv::test
