/*
 * Turns an MPEG-1 or MPEG-2 video stream, delivered in chunks, into pictures in display order.
 * decode collects bytes in buf_, cuts them into units from one start code to the next and passes
 * each to handle_unit, which updates the sequence state seq_, the coding state pc_ or the picture
 * in current_. A picture is closed by a later header, an end code or flush, not by its last slice;
 * output_picture then fills its gaps and reorders it through newest_ and older_. Extensions must
 * follow the header they refine, because the header resets their fields.
 */
#include "kd_mpeg2_decoder/video/decoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "kd_mpeg2_decoder/log.h"
#include "kd_mpeg2_decoder/mpeg_error.h"

namespace quibrel::mpeg2 {

std::string MpegVideoError::display() const {
  switch (kind_) {
    case Kind::InvalidData: return fmt::format("invalid data: {}", text_);
    case Kind::BitstreamOverread: return "bitstream overread";
    case Kind::Unsupported: return fmt::format("unsupported: {}", text_);
    case Kind::Internal: return fmt::format("internal: {}", text_);
  }
  return "internal: unknown";
}

std::string MpegError::display() const {
  switch (kind_) {
    case Kind::Video: return fmt::format("video decode error: {}", video_.display());
    case Kind::Audio: return fmt::format("audio decode error: {}", text_);
    case Kind::Framework: return fmt::format("{} error: {}", framework_, text_);
  }
  return "internal: unknown";
}

// Compares the texts by content, since equal texts may lie at different addresses.
bool MpegVideoError::operator==(const MpegVideoError& o) const noexcept {
  return kind_ == o.kind_ && std::strcmp(text_, o.text_) == 0;
}

// Rows are packed without padding: each stride equals its plane's width. Luma 0 with chroma at the
// neutral 128 makes the picture start out black.
MpegPicture MpegPicture::make(std::uint64_t width, std::uint64_t height, int cfi) {
  MpegPicture p;
  p.width = width;
  p.height = height;
  p.chroma_format_index = cfi;
  p.luma_stride = static_cast<std::size_t>(width);
  p.cb_stride = p.cr_stride = p.chroma_width();
  p.y.assign(static_cast<std::size_t>(width * height), 0);
  p.cb.assign(p.chroma_width() * p.chroma_height(), 128);
  p.cr.assign(p.chroma_width() * p.chroma_height(), 128);
  return p;
}

namespace {

// Offset of the first 00 00 01 at or after `from` in [data, data + n), or n.
std::size_t find_start_code(const std::uint8_t* data, std::size_t n, std::size_t from) {
  std::size_t i = from;
  while (i + 3 <= n) {
    const void* hit = std::memchr(data + i + 2, 1, n - i - 2);
    if (!hit) return n;
    const std::size_t one = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if (data[one - 1] == 0 && data[one - 2] == 0) return one - 2;
    i = one - 1;
  }
  return n;
}

// Stores 64 bytes, sent in zigzag order, at their scan positions. A zero entry is an error, and
// entries lying wholly past the data read as 0 and fail the same way; those before it are already
// written by then. The first intra entry is stored as 8 whatever was sent. b may be null when a
// single matrix is to change.
MpegStatus load_matrix(BitReader& br, std::uint16_t* a, std::uint16_t* b, bool intra) {
  const std::uint8_t* zz = scan_zigzag();
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t v = br.read(8);
    if (v == 0) return MpegVideoError::invalid_data("matrix");
    const std::uint16_t stored = (i == 0 && intra) ? 8 : static_cast<std::uint16_t>(v);
    a[zz[i]] = stored;
    if (b) b[zz[i]] = stored;
  }
  return {};
}

}  // namespace

MpegVideoDecoder::MpegVideoDecoder() : tables_(&init_mpeg_vlc_tables()) {
  for (int i = 0; i < 64; ++i) {
    seq_.intra_luma[i] = seq_.intra_chroma[i] = default_intra_matrix()[i];
    seq_.non_intra_luma[i] = seq_.non_intra_chroma[i] = 16;
  }
  std::memset(blocks_, 0, sizeof(blocks_));
  std::memset(work_luma_, 0, sizeof(work_luma_));
  std::memset(work_chroma_, 0, sizeof(work_chroma_));
}

// Reuses a pooled buffer only if the pool holds its sole reference, so a picture still held by the
// caller or as a reference is not overwritten. A reused buffer keeps its old samples, which is why
// paint_unwritten clears unmarked macroblocks before output. With the pool full and busy, the
// fresh picture stays outside it and is freed by its last owner.
std::shared_ptr<MpegPicture> MpegVideoDecoder::new_picture(std::uint64_t width, std::uint64_t height,
                                                           int cfi) {
  for (auto& p : pool_) {
    if (p.use_count() == 1 && p->width == width && p->height == height && p->chroma_format_index == cfi) {
      p->pts.reset();
      return p;
    }
  }
  auto fresh = std::make_shared<MpegPicture>(MpegPicture::make(width, height, cfi));
  if (pool_.size() < kPoolSize) {
    pool_.push_back(fresh);
  } else {
    for (auto& p : pool_) {
      if (p.use_count() == 1) {
        p = fresh;  // an idle buffer of another size gives way
        break;
      }
    }
  }
  return fresh;
}

// Rounds the size up to whole macroblocks: 720 lines make 45 rows in a progressive sequence, but
// 46 in an interlaced one. It must run again whenever the size, mpeg2 or progressive_sequence
// changes.
void MpegVideoDecoder::recompute_mb_size() {
  seq_.mb_width = static_cast<int>((seq_.horizontal_size + 15) / 16);
  if (seq_.mpeg2 && !seq_.progressive_sequence) {
    // An interlaced sequence codes whole field macroblock rows: a frame has an even row count.
    seq_.mb_height = static_cast<int>(2 * ((seq_.vertical_size + 31) / 32));
  } else {
    seq_.mb_height = static_cast<int>((seq_.vertical_size + 15) / 16);
  }
}

// Moves the remaining bytes down only when the consumed part has reached 65536 bytes or half the
// buffer, which limits copying. scan_from_ must shift too, where 0 means no search is under way.
void MpegVideoDecoder::compact_buffer() {
  if (start_ == 0) return;
  if (start_ >= buf_.size()) {
    buf_.clear();
    scan_from_ = 0;
    start_ = 0;
    return;
  }
  if (start_ < 65536 && start_ * 2 < buf_.size()) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
  scan_from_ = scan_from_ > start_ ? scan_from_ - start_ : 0;
  start_ = 0;
}

// A unit is handled only when the next start code has arrived, so the last one waits for a later
// call or flush. The pts goes to a picture still open from an earlier call if that has none, and
// to every picture begun during this call.
MpegResult<std::vector<PicturePtr>> MpegVideoDecoder::decode(std::span<const std::uint8_t> bytes,
                                                             std::optional<std::uint64_t> pts) {
  if (pts && current_ && !current_->pts) current_->pts = pts;
  call_pts_ = pts;
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  begin_call();
  std::vector<PicturePtr> out;
  while (buf_.size() - start_ > 3) {
    const std::uint8_t* data = buf_.data();
    const std::size_t n = buf_.size();
    const std::size_t sc = find_start_code(data, n, start_);
    if (sc == n) {
      start_ = n - 3;
      scan_from_ = 0;
      break;
    }
    if (sc != start_) {
      start_ = sc;
      scan_from_ = 0;
    }
    if (n - start_ < 8) break;
    // scan_from_ spares a second search of bytes already seen. It points two bytes before the old
    // end, because a start code split between calls may begin there.
    const std::size_t from = std::max(start_ + 4, scan_from_);
    const std::size_t next = find_start_code(data, n, from);
    if (next == n) {
      // The unit's end has not arrived: resume the search where it stopped next time.
      scan_from_ = n - 2;
      if (n - start_ > kMaxPendingUnit) {
        log_record(LogLevel::Warn, kDecoderLogTarget,
                   fmt::format("dropping a pending unit of {} bytes without an end", n - start_));
        start_ = n - 3;
        scan_from_ = 0;
      }
      break;
    }
    const std::uint8_t code = data[start_ + 3];
    MpegStatus st = handle_unit(code, data + start_ + 4, next - start_ - 4, out);
    if (!st) {
      compact_buffer();
      return st.error();
    }
    start_ = next;
    scan_from_ = 0;
  }
  compact_buffer();
  return out;
}

// Ends the stream: decodes a trailing slice, closes the open picture and hands out the one held
// back for reordering. With low_delay newest_ went out when it was closed, so it is merely
// released. Sequence parameters and matrices stay in force afterwards.
MpegResult<std::vector<PicturePtr>> MpegVideoDecoder::flush() {
  begin_call();
  std::vector<PicturePtr> out;
  // A last slice unit that no start code followed is decoded here.
  const std::size_t n = buf_.size();
  if (n - start_ >= 4 && buf_[start_] == 0 && buf_[start_ + 1] == 0 && buf_[start_ + 2] == 1) {
    const std::uint8_t code = buf_[start_ + 3];
    if (code >= 0x01 && code <= 0xAF) {
      MpegStatus st = handle_unit(code, buf_.data() + start_ + 4, n - start_ - 4, out);
      if (!st) return st.error();
      start_ = n;
      compact_buffer();
    }
  }
  output_picture(out);
  if (seq_.low_delay) {
    older_.reset();
    newest_.reset();
  } else {
    if (newest_) hand_out(out, newest_);
    older_.reset();
    newest_.reset();
  }
  return out;
}

// The byte budget and the single warning both count per call of decode or flush.
void MpegVideoDecoder::begin_call() noexcept {
  call_picture_bytes_ = 0;
  call_dropped_ = false;
}

// Adds a picture to the result within the call's byte budget. The first picture of a call passes
// whatever its size, so a large one is still delivered. A picture dropped here is withheld from
// the caller alone; as a reference it lives on in newest_ or older_.
void MpegVideoDecoder::hand_out(std::vector<PicturePtr>& out, PicturePtr pic) {
  const std::uint64_t bytes = pic->y.size() + pic->cb.size() + pic->cr.size();
  if (!out.empty() && call_picture_bytes_ + bytes > kMaxCallPictureBytes) {
    // Every picture handed out is a buffer that cannot be reused; a stream of bare picture
    // headers would otherwise have one call hold any number of full-size pictures.
    if (!call_dropped_) {
      log_record(LogLevel::Warn, kDecoderLogTarget,
                 fmt::format("dropping pictures beyond {} bytes in one call", kMaxCallPictureBytes));
      call_dropped_ = true;
    }
    return;
  }
  call_picture_bytes_ += bytes;
  out.push_back(std::move(pic));
}

void MpegVideoDecoder::output_picture(std::vector<PicturePtr>& out) {
  if (!picture_active_) {
    current_.reset();
    return;
  }
  picture_active_ = false;
  if (!current_) return;
  // Painting has to come first: after the move current_ is empty and the picture is shared as
  // const.
  paint_unwritten();
  std::shared_ptr<const MpegPicture> pic = std::move(current_);
  current_.reset();
  if (picture_type_ == 3) {
    hand_out(out, std::move(pic));
  } else if (seq_.low_delay) {
    hand_out(out, pic);
    newest_ = std::move(pic);
    older_.reset();
  } else {
    if (newest_) {
      hand_out(out, newest_);
      older_ = std::move(newest_);
    }
    newest_ = std::move(pic);
  }
}

// Dispatches on the start code: 00 is a picture header, and testing it first lets one comparison
// cover the slices, 01 to AF. Codes without a case succeed without effect, so such units do not
// stop the stream.
MpegStatus MpegVideoDecoder::handle_unit(std::uint8_t code, const std::uint8_t* p, std::size_t n,
                                         std::vector<PicturePtr>& out) {
  if (code == 0x00) return picture_header(p, n, out);
  if (code <= 0xAF) return slice_unit(code, p, n);
  switch (code) {
    case 0xB3: return sequence_header(p, n, out);
    case 0xB5: return extension(p, n);
    case 0xB7: output_picture(out); return {};
    default: return {};  // user data, group of pictures and the rest
  }
}

// Closes the open picture first, since output_picture still needs the old low_delay. The new size
// is stored only after every check and matrix has passed. The remaining fields then fall back to
// MPEG-1 values (progressive, 4:2:0, frame pictures), and a sequence extension has to follow to
// switch to MPEG-2.
MpegStatus MpegVideoDecoder::sequence_header(const std::uint8_t* p, std::size_t n,
                                             std::vector<PicturePtr>& out) {
  output_picture(out);
  if (n < 2) return MpegVideoError::invalid_data("sequence size");
  BitReader br(p, n);
  const std::uint32_t w = br.read(12);
  const std::uint32_t h = br.read(12);
  if (w == 0 || h == 0) return MpegVideoError::invalid_data("sequence size");
  // The marker follows 50 bits of size, aspect, frame rate and bit rate, which makes it bit 2 from
  // the top of byte 6, mask 20 hex.
  if (n < 7 || (p[6] & 0x20) == 0) return MpegVideoError::invalid_data("sequence marker");
  if (w > kMaxDimension || h > kMaxDimension) return MpegVideoError::invalid_data("sequence size");
  // 24 bits are read so far; the skip lands on bit 62, the flag that announces an intra matrix.
  br.skip(62 - 24);
  if (br.read1()) {
    KD_MPEG_TRY(load_matrix(br, seq_.intra_luma.data(), seq_.intra_chroma.data(), true));
  } else {
    for (int i = 0; i < 64; ++i) seq_.intra_luma[i] = seq_.intra_chroma[i] = default_intra_matrix()[i];
  }
  if (br.read1()) {
    KD_MPEG_TRY(load_matrix(br, seq_.non_intra_luma.data(), seq_.non_intra_chroma.data(), false));
  } else {
    seq_.non_intra_luma.fill(16);
    seq_.non_intra_chroma.fill(16);
  }
  seq_.horizontal_size = w;
  seq_.vertical_size = h;
  seq_.mpeg2 = false;
  seq_.progressive_sequence = 1;
  pc_.picture_structure = 3;
  pc_.frame_pred_frame_dct = 1;
  seq_.chroma_format = 1;
  seq_.chroma_format_index = 0;
  seq_.low_delay = 0;
  recompute_mb_size();
  return {};
}

// Handles three ids: 1 refines the sequence, 3 replaces quantiser matrices and 8 sets the picture
// coding fields. Other ids are accepted and ignored.
MpegStatus MpegVideoDecoder::extension(const std::uint8_t* p, std::size_t n) {
  if (n == 0) return MpegVideoError::invalid_data("extension id");
  BitReader br(p, n);
  const std::uint32_t id = br.read(4);
  if (id == 1) {
    br.skip(8);  // profile_and_level_indication
    seq_.progressive_sequence = static_cast<int>(br.read1());
    const std::uint32_t cf = br.read(2);
    seq_.chroma_format = cf <= 1 ? 1 : static_cast<int>(cf);
    const std::uint32_t hx = br.read(2);
    const std::uint32_t vx = br.read(2);
    // The extension supplies bits 12 and 13 of each size: a low part of 904 with hx 1 gives 4096 +
    // 904 = 5000.
    const std::uint32_t w = seq_.horizontal_size | (hx << 12);
    const std::uint32_t h = seq_.vertical_size | (vx << 12);
    if (w > kMaxDimension || h > kMaxDimension) return MpegVideoError::invalid_data("sequence size");
    seq_.horizontal_size = w;
    seq_.vertical_size = h;
    br.skip(12);  // bit_rate_extension
    // 31 bits precede this marker, so it is the last bit of the fourth byte. low_delay below is
    // bit 40, hence the test for six bytes.
    if (br.read1() == 0 || n < 4) return MpegVideoError::invalid_data("seqext marker");
    br.skip(8);  // vbv_buffer_size_extension
    seq_.low_delay = n < 6 ? 0 : static_cast<int>(br.read1());
    seq_.mpeg2 = true;
    seq_.chroma_format_index = seq_.chroma_format == 3 ? 2 : (seq_.chroma_format == 2 ? 1 : 0);
    // Comes after mpeg2 and progressive_sequence are set, because the row count depends on both.
    if (seq_.horizontal_size != 0 && seq_.vertical_size != 0) recompute_mb_size();
    return {};
  }
  if (id == 3) {
    if (br.read1()) KD_MPEG_TRY(load_matrix(br, seq_.intra_luma.data(), seq_.intra_chroma.data(), true));
    if (br.read1()) {
      KD_MPEG_TRY(load_matrix(br, seq_.non_intra_luma.data(), seq_.non_intra_chroma.data(), false));
    }
    // Loading a luma matrix above also overwrote the chroma one, so the separate chroma matrices
    // must be read last to replace that copy.
    if (br.read1()) KD_MPEG_TRY(load_matrix(br, seq_.intra_chroma.data(), nullptr, true));
    if (br.read1()) KD_MPEG_TRY(load_matrix(br, seq_.non_intra_chroma.data(), nullptr, false));
    return {};
  }
  if (id == 8) {
    for (auto& dir : pc_.f_code) {
      for (auto& f : dir) {
        const std::uint32_t v = br.read(4);
        f = static_cast<std::uint8_t>(v == 0 ? 1 : v);
      }
    }
    pc_.intra_dc_precision = static_cast<int>(br.read(2));
    pc_.picture_structure = static_cast<int>(br.read(2));
    pc_.top_field_first = static_cast<int>(br.read1());
    pc_.frame_pred_frame_dct = static_cast<int>(br.read1());
    pc_.concealment_motion_vectors = static_cast<int>(br.read1());
    pc_.q_scale_type = static_cast<int>(br.read1());
    pc_.intra_vlc_format = static_cast<int>(br.read1());
    pc_.alternate_scan = static_cast<int>(br.read1());
    // MPEG-2 has no full-pel vectors, so flags left by an MPEG-1 picture header must not linger.
    pc_.full_pel[0] = pc_.full_pel[1] = 0;
    return {};
  }
  return {};
}

// Closes the previous picture and opens a new one. The coding fields are reset here, so a picture
// coding extension takes effect only if it comes after this header, and it must come before the
// slices. Size and chroma format are copied to the pic_ members, so that a sequence extension
// arriving while the picture is open does not change the limits of the buffer already allocated.
MpegStatus MpegVideoDecoder::picture_header(const std::uint8_t* p, std::size_t n,
                                            std::vector<PicturePtr>& out) {
  output_picture(out);
  if (seq_.horizontal_size == 0 || seq_.vertical_size == 0) {
    return MpegVideoError::invalid_data("picture before sequence");
  }
  if (n < 2) return MpegVideoError::unsupported("picture type");
  BitReader br(p, n);
  br.skip(10);  // temporal_reference
  const int type = static_cast<int>(br.read(3));
  if (type < 1 || type > 3) return MpegVideoError::unsupported("picture type");
  br.skip(16);  // vbv_delay
  // MPEG-2 takes its vector ranges from the picture coding extension, so these fields are
  // evaluated for MPEG-1 alone.
  if (!seq_.mpeg2) {
    if (type >= 2) {
      pc_.full_pel[0] = static_cast<int>(br.read1());
      const std::uint32_t f = br.read(3);
      // An f_code of 0 is forbidden; it would give a negative residual size.
      pc_.f_code[0][0] = pc_.f_code[0][1] = static_cast<std::uint8_t>(f == 0 ? 1 : f);
    }
    if (type == 3) {
      pc_.full_pel[1] = static_cast<int>(br.read1());
      const std::uint32_t f = br.read(3);
      pc_.f_code[1][0] = pc_.f_code[1][1] = static_cast<std::uint8_t>(f == 0 ? 1 : f);
    }
  }
  for (;;) {
    // Each 1 bit announces eight more bits to skip. Bits past the data read as 0 and would pass
    // for the closing bit, so a header that ends too early is caught here.
    if (!br.bits_remain()) return MpegVideoError::invalid_data("slice extra bits");
    if (br.read1() == 0) break;
    br.skip(8);
  }
  pc_.intra_dc_precision = 0;
  pc_.picture_structure = 3;
  pc_.top_field_first = 0;
  pc_.frame_pred_frame_dct = 1;
  pc_.q_scale_type = 0;
  pc_.concealment_motion_vectors = 0;
  pc_.intra_vlc_format = 0;
  pc_.alternate_scan = 0;
  current_ = new_picture(16u * static_cast<std::uint64_t>(seq_.mb_width),
                         16u * static_cast<std::uint64_t>(seq_.mb_height), seq_.chroma_format_index);
  current_->pts = call_pts_;
  picture_active_ = true;
  picture_type_ = type;
  mb_types_.assign(static_cast<std::size_t>(seq_.mb_width) * static_cast<std::size_t>(seq_.mb_height), 0);
  painted_.assign(mb_types_.size(), 0);
  painted_all_ = false;
  pic_mb_width_ = seq_.mb_width;
  pic_mb_height_ = seq_.mb_height;
  pic_cfi_ = seq_.chroma_format_index;
  return {};
}

// Blackens one macroblock: 16 x 16 luma samples, and per chroma plane 8 x 8, 8 x 16 or 16 x 16
// (width x height) for format index 0, 1 or 2.
void MpegVideoDecoder::paint_macroblock(int mb_x, int mb_y) {
  MpegPicture& pic = *current_;
  const std::size_t x = static_cast<std::size_t>(mb_x), y = static_cast<std::size_t>(mb_y);
  for (std::size_t r = 0; r < 16; ++r) {
    std::memset(pic.y.data() + (16 * y + r) * pic.luma_stride + 16 * x, 0, 16);
  }
  const std::size_t cw = pic.chroma_format_index == 2 ? 16 : 8;
  const std::size_t ch = pic.chroma_format_index == 0 ? 8 : 16;
  for (std::size_t r = 0; r < ch; ++r) {
    std::memset(pic.cb.data() + (ch * y + r) * pic.cb_stride + cw * x, 128, cw);
    std::memset(pic.cr.data() + (ch * y + r) * pic.cr_stride + cw * x, 128, cw);
  }
}

// Blackens the macroblocks not marked in painted_, so that a missing slice does not show samples
// left from an earlier use of the buffer. Index 50 in a picture 45 macroblocks wide is column 5 of
// row 1. Marking them makes a repeated call harmless.
void MpegVideoDecoder::paint_unwritten() {
  if (painted_all_ || !current_) return;
  for (std::size_t i = 0; i < painted_.size(); ++i) {
    if (painted_[i]) continue;
    paint_macroblock(static_cast<int>(i % static_cast<std::size_t>(pic_mb_width_)),
                     static_cast<int>(i / static_cast<std::size_t>(pic_mb_width_)));
    painted_[i] = 1;
  }
}

// The limit applies to the interleaved rows that slice_unit computes: of 45 frame rows a field
// picture may use 0 to 43.
int MpegVideoDecoder::mb_row_limit() const {
  // A field holds only whole field macroblock rows: with an odd number of frame rows the
  // last half row has no room in the picture.
  const bool field_pic = pc_.picture_structure == 1 || pc_.picture_structure == 2;
  return field_pic ? (pic_mb_height_ & ~1) : pic_mb_height_;
}

// Derives the macroblock row from the code, which counts from 1. Field pictures interleave their
// rows: code 3 is row 4 in a top field (structure 1) and row 5 in a bottom field. Slices without
// an open picture are ignored.
MpegStatus MpegVideoDecoder::slice_unit(std::uint8_t code, const std::uint8_t* p, std::size_t n) {
  if (!current_ || !picture_active_) return {};
  int row = code - 1;
  if (pc_.picture_structure == 1 || pc_.picture_structure == 2) {
    row = 2 * (code - 1) + (pc_.picture_structure == 2 ? 1 : 0);
  }
  if (row >= mb_row_limit()) return MpegVideoError::invalid_data("slice mb_y overflow");
  if (pc_.picture_structure == 1 || pc_.picture_structure == 2) {
    // A field's slices write every other line: the picture is painted whole before the first.
    paint_unwritten();
    painted_all_ = true;
  }
  MpegStatus st = decode_slice(row, std::span<const std::uint8_t>(p, n));
  if (st) return {};
  // Invalid data inside a slice costs no more than that slice: it is logged and decoding goes on
  // with the next unit. Other kinds of error are returned and end the call.
  if (st.error().kind() != MpegVideoError::Kind::InvalidData) return st;
  log_slice_error(row, picture_active_ ? picture_type_ : 0, st.error());
  return {};
}

void MpegVideoDecoder::log_slice_error(int row, int picture_type, const MpegVideoError& error) {
  log_record(LogLevel::Warn, kDecoderLogTarget,
             fmt::format("Video slice decode error (row={} pict_type={}): {}", row, picture_type,
                         error.display()));
}

}  // namespace quibrel::mpeg2
