// decode-movie --wav for ASF files: decodes the first WMA sound stream (format tag 0x0160, 0x0161
// or 0x0162, in header order) and writes its samples as a 32-bit float RIFF/WAVE file, block by
// block as they come. Prints "{rate} Hz, {channels} channel(s), {frames} samples per channel".
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "float_wav.h"
#include "kd_wmv_player/asf.h"
#include "kd_wmv_player/wma/audio_decoder.h"

namespace quibrel::tool {

int decode_asf_sound_wav(const std::string& input, const std::string& wav_path) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return decode_movie_failure("cannot open " + input);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  wmv::ByteCursor cur(file);
  auto header = wmv::parse_asf_header(cur);
  if (!header) return decode_movie_failure(header.error().display());
  const wmv::AsfAudioStream* chosen = nullptr;
  for (const auto& s : header->audio_streams) {
    if (s.format_tag == 0x0160 || s.format_tag == 0x0161 || s.format_tag == 0x0162) {
      chosen = &s;
      break;
    }
  }
  if (!chosen) return decode_movie_failure("no supported audio stream");
  const wmv::AsfAudioStream stream = *chosen;
  auto dec = wma::WmaAudioDecoder::create(stream);
  if (!dec) return decode_movie_failure(dec.error().display());
  FloatWav wav;
  if (!wav.open(wav_path)) return decode_movie_failure("cannot create " + wav_path);
  wmv::MediaObjectAssembler assembler;
  std::uint32_t last_pts = 0;
  auto handle = [&](const wma::WmaResult<std::optional<wma::WmaAudioBlock>>& r) -> std::string {
    if (!r) return r.error().display();
    if (*r) return wav.write((*r)->samples, (*r)->sample_rate, (*r)->channels);
    return {};
  };
  for (;;) {
    auto packet = wmv::read_asf_packet(*header, cur);
    if (!packet) {
      if (packet.error().is_end_of_stream()) break;
      return decode_movie_failure(packet.error().display());
    }
    for (auto& p : *packet) {
      if (p.stream_number != stream.stream_number) continue;
      auto obj = assembler.push_payload(std::move(p));
      if (!obj) continue;
      last_pts = obj->pts;
      const std::string err = handle(dec->decode_packet(obj->data, obj->pts));
      if (!err.empty()) return decode_movie_failure(err);
    }
  }
  const std::string err = handle(dec->decode_packet({}, last_pts));
  if (!err.empty()) return decode_movie_failure(err);
  return finish_movie_wav(wav);
}

}  // namespace quibrel::tool
