#!/bin/sh
# Writes the small sound fixtures of the quibrel-audio tests with Debian's sox and ffmpeg.
# The outputs are committed, so the tests depend neither on these tools nor on their versions.
# Usage: tools/make_audio_fixtures.sh [output-folder]
set -eu
out=${1:-$(dirname "$0")/../tests/quibrel-audio/fixtures}
mkdir -p "$out"
cd "$out"

sine="synth 0.1 sine 440 vol 0.5"
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer pcm_u8.wav $sine
sox -n -r 8000 -c 1 -b 16 -e signed-integer pcm_s16.wav $sine
sox -n -r 8000 -c 2 -b 24 -e signed-integer pcm_s24_stereo.wav $sine
sox -n -r 8000 -c 1 -b 32 -e signed-integer pcm_s32.wav $sine
sox -n -r 8000 -c 1 -b 32 -e floating-point pcm_float.wav $sine
sox -n -r 8000 -c 1 -b 16 -e signed-integer mono_1000.wav synth 0.125 sine 440 vol 0.5
sox -n -r 22050 -c 1 -e ima-adpcm ima_sox.wav synth 0.25 sine 440 vol 0.5
sox -n -r 22050 -c 1 -e ms-adpcm ms_sox.wav synth 0.25 sine 440 vol 0.5
sox -n -r 11025 -c 1 -C 0 vorbis.ogg synth 0.5 sine 440 vol 0.5

lavfi="-hide_banner -loglevel error -y -f lavfi"
ffmpeg $lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.5" -c:a libmp3lame -b:a 32k mp3_tagged.mp3
ffmpeg $lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.5" -c:a libmp3lame -b:a 32k \
  -id3v2_version 0 -write_xing 0 mp3_bare.mp3
ffmpeg $lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.5" -c:a mp2 -b:a 32k -f mp2 mp2.mp2
ffmpeg $lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.3" -c:a libmp3lame -b:a 32k -f wav mp3_in.wav
ffmpeg $lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.05" \
  -af "pan=6c|c0=c0|c1=0.5*c0|c2=0*c0|c3=0*c0|c4=0*c0|c5=0*c0" -c:a pcm_s16le six_channel.wav
ffmpeg $lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.25" -c:a adpcm_ima_wav ima_ff.wav
ffmpeg $lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.25" -c:a adpcm_ms ms_ff.wav
# Many small pages, for cutting inside the stream.
ffmpeg $lavfi -i "sine=frequency=440:sample_rate=11025:duration=1" -c:a libvorbis -q:a 0 \
  -page_duration 100000 vorbis_paged.ogg
ffmpeg $lavfi -i "testsrc=size=16x16:rate=5:duration=0.4" -c:v libtheora -an -f ogg theora_only.ogg
ls -l
