// decode-movie --wav for MPEG movies: the demuxer's audio packets go through the movie player's own
// sound code (frames cut and decoded one by one by libmpg123), and each decoded buffer is written,
// before any conversion, as a 32-bit float RIFF/WAVE file. Prints "{rate} Hz, {channels}
// channel(s), {frames} samples per channel".
#include <cstdint>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "float_wav.h"
#include "kd_mpeg2_decoder/demux.h"
#include "quibrel-video/mpeg_player.h"

namespace quibrel::tool {

int decode_mpeg_sound_wav(const std::string& input, const std::string& wav_path) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return decode_movie_failure("cannot open " + input);
  FloatWav wav;
  if (!wav.open(wav_path)) return decode_movie_failure("cannot create " + wav_path);
  mpeg2::MpegDemuxer demux;
  MpegAudioTrack track;
  std::vector<mpeg2::DemuxPacket> packets;
  std::vector<MpegOutput> items;
  std::vector<char> piece(MpegPlayer::kPieceBytes);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    packets.clear();
    demux.push(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()), got), std::nullopt,
               packets);
    for (const mpeg2::DemuxPacket& packet : packets) {
      if (!packet.is_audio) continue;
      items.clear();
      if (auto st = track.push(packet, items); !st) return decode_movie_failure(st.error().fmt());
      for (const MpegOutput& item : items) {
        const auto& a = std::get<MpegAudioItem>(item);
        const std::string err = wav.write(a.samples, a.sample_rate, a.channels);
        if (!err.empty()) return decode_movie_failure(err);
      }
    }
  }
  return finish_movie_wav(wav);
}

}  // namespace quibrel::tool
